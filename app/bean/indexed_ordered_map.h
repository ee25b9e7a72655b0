#pragma once

// The object type of our JSON values: keys keep the order in which they were
// first inserted, as with nlohmann's ordered_map, but a key is found through
// a hash index instead of a walk over every key. nlohmann's own ordered map
// makes each insertion a linear search, so an object of n keys takes n²/2
// comparisons to parse (seconds for tens of thousands of keys, on the event
// loop). Small objects, by far the most, stay a plain vector: the index is
// built once an object passes kIndexFrom keys.
//
// Header-only and free of App, so the preference file (a platform plug-in)
// can use it too.

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsik_json {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct IndexedOrderedMap : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  // Below this many keys a linear search is as quick as hashing.
  static constexpr size_type kIndexFrom = 16;

  IndexedOrderedMap() noexcept(noexcept(Container())) : Container{} {}
  explicit IndexedOrderedMap(const Allocator &alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator &alloc = Allocator()) : Container{first, last, alloc} {
    rebuildIndex();
  }
  IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator &alloc = Allocator())
      : Container{init, alloc} {
    rebuildIndex();
  }

  template <class KeyType>
  using usable =
      nlohmann::detail::enable_if_t<nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value,
                                    int>;

  std::pair<iterator, bool> emplace(const key_type &key, T &&t) {
    if (const size_type at = position(key); at != npos) return {this->begin() + at, false};
    Container::emplace_back(key, std::forward<T>(t));
    appended();
    return {std::prev(this->end()), true};
  }
  template <class KeyType, usable<KeyType> = 0>
  std::pair<iterator, bool> emplace(KeyType &&key, T &&t) {
    if (const size_type at = position(key); at != npos) return {this->begin() + at, false};
    Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
    appended();
    return {std::prev(this->end()), true};
  }

  T &operator[](const key_type &key) { return emplace(key, T{}).first->second; }
  template <class KeyType, usable<KeyType> = 0>
  T &operator[](KeyType &&key) {
    return emplace(std::forward<KeyType>(key), T{}).first->second;
  }
  const T &operator[](const key_type &key) const { return at(key); }
  template <class KeyType, usable<KeyType> = 0>
  const T &operator[](KeyType &&key) const {
    return at(std::forward<KeyType>(key));
  }

  T &at(const key_type &key) { return atPosition(position(key)); }
  template <class KeyType, usable<KeyType> = 0>
  T &at(KeyType &&key) {
    return atPosition(position(key));
  }
  const T &at(const key_type &key) const { return const_cast<IndexedOrderedMap *>(this)->at(key); }
  template <class KeyType, usable<KeyType> = 0>
  const T &at(KeyType &&key) const {
    return const_cast<IndexedOrderedMap *>(this)->atPosition(position(key));
  }

  size_type erase(const key_type &key) { return eraseKey(key); }
  template <class KeyType, usable<KeyType> = 0>
  size_type erase(KeyType &&key) {
    return eraseKey(key);
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto affected = std::distance(first, last);
    const auto offset = std::distance(Container::begin(), first);
    // The keys are const, so the elements after the gap are rebuilt in
    // place rather than assigned (as nlohmann's ordered_map does).
    for (auto it = first; std::next(it, affected) != Container::end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, affected))};
    }
    Container::resize(this->size() - static_cast<size_type>(affected));
    rebuildIndex();
    return Container::begin() + offset;
  }

  size_type count(const key_type &key) const { return position(key) == npos ? 0 : 1; }
  template <class KeyType, usable<KeyType> = 0>
  size_type count(KeyType &&key) const {
    return position(key) == npos ? 0 : 1;
  }

  iterator find(const key_type &key) { return iteratorAt(position(key)); }
  template <class KeyType, usable<KeyType> = 0>
  iterator find(KeyType &&key) {
    return iteratorAt(position(key));
  }
  const_iterator find(const key_type &key) const {
    const size_type at = position(key);
    return at == npos ? Container::end() : Container::begin() + at;
  }
  template <class KeyType, usable<KeyType> = 0>
  const_iterator find(KeyType &&key) const {
    const size_type at = position(key);
    return at == npos ? Container::end() : Container::begin() + at;
  }

  std::pair<iterator, bool> insert(value_type &&value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type &value) {
    if (const size_type at = position(value.first); at != npos) return {this->begin() + at, false};
    Container::push_back(value);
    appended();
    return {std::prev(this->end()), true};
  }
  template <typename InputIt>
  using require_input_iter =
      typename std::enable_if<std::is_convertible<typename std::iterator_traits<InputIt>::iterator_category,
                                                  std::input_iterator_tag>::value>::type;
  template <typename InputIt, typename = require_input_iter<InputIt>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

  void clear() noexcept {
    Container::clear();
    _index.clear();
  }

 private:
  static constexpr size_type npos = size_type(-1);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };

  size_type position(std::string_view key) const {
    if (!_index.empty()) {
      const auto it = _index.find(key);
      return it == _index.end() ? npos : it->second;
    }
    for (size_type i = 0; i < this->size(); ++i)
      if (std::string_view(Container::operator[](i).first) == key) return i;
    return npos;
  }

  // After one element was added at the end.
  void appended() {
    if (!_index.empty())
      _index.try_emplace(this->back().first, this->size() - 1);
    else if (this->size() > kIndexFrom)
      rebuildIndex();
  }

  void rebuildIndex() {
    _index.clear();
    if (this->size() <= kIndexFrom) return;
    _index.reserve(this->size());
    // The first of equal keys is the one found, as with a linear search.
    for (size_type i = 0; i < this->size(); ++i) _index.try_emplace(Container::operator[](i).first, i);
  }

  size_type eraseKey(std::string_view key) {
    const size_type at = position(key);
    if (at == npos) return 0;
    erase(this->begin() + at);
    return 1;
  }

  iterator iteratorAt(size_type at) { return at == npos ? Container::end() : Container::begin() + at; }

  T &atPosition(size_type at) {
    if (at == npos) throw std::out_of_range("key not found");
    return Container::operator[](at).second;
  }

  std::unordered_map<Key, size_type, Hash, std::equal_to<>> _index;
};

}  // namespace tamsik_json

// JSON values whose objects keep their key order and find keys by hash.
using OrderedJson = nlohmann::basic_json<tamsik_json::IndexedOrderedMap>;
