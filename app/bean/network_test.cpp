/*
 * Maps NetworkTest to and from a JSON object through one shared static key table, so reading and
 * writing use the same keys; the defaults given to def repeat the member initializers in the
 * header.
 */
#include "network_test.h"

namespace {
const auto &networkTestFields() {
  using R = NetworkTest;
  using json::def;
  using json::opt;
  static const auto f =
      std::make_tuple(opt("serverName", &R::serverName), opt("testUrl", &R::testUrl), opt("pingUrl", &R::pingUrl),
                      opt("tcpingUrl", &R::tcpingUrl), opt("id", &R::id), opt("mapping", &R::mapping),
                      def("maxDownloadSize", &R::maxDownloadSize, 1048576),
                      def("maxDownloadTime", &R::maxDownloadTime, 5000), def("testing", &R::testing, false));
  return f;
}
}  // namespace

NetworkTest NetworkTest::fromJson(const Json &object) {
  return json::readRecord<NetworkTest>(object, networkTestFields(), "NetworkTest");
}
Json NetworkTest::toJson() const { return json::writeRecord(*this, networkTestFields()); }
