#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace engine {

// A result that many coroutines can await: completed once with a value or a
// failure, awaited by any number of coroutines before or after that. Copies
// share one state. Waiters are resumed inside complete()/fail().
template <typename T = void>
class Completion {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  struct State {
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    bool done() const { return value.has_value() || error; }
  };

 public:
  Completion() : _state(std::make_shared<State>()) {}

  bool isDone() const { return _state->done(); }

  template <typename U = T>
  requires(!std::is_void_v<U>) void complete(U value) {
    if (isDone()) return;
    _state->value.emplace(std::move(value));
    resumeAll();
  }

  template <typename U = T>
  requires std::is_void_v<U>
  void complete() {
    if (isDone()) return;
    _state->value.emplace(true);
    resumeAll();
  }

  void fail(std::exception_ptr error) {
    if (isDone()) return;
    _state->error = std::move(error);
    resumeAll();
  }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->done(); }
      void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
      T await_resume() const {
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) return *state->value;
      }
    };
    return Awaiter{_state};
  }

 private:
  void resumeAll() {
    // Keep the state alive: a resumed waiter may drop the last Completion.
    auto state = _state;
    auto waiters = std::move(state->waiters);
    for (auto h : waiters) h.resume();
  }

  std::shared_ptr<State> _state;
};

}  // namespace engine
