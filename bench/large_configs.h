#pragma once

// The large core configurations the connect benches feed the road: a base
// with `rules` rules and a profile with `proxies` proxies in two groups.

#include <QByteArray>

namespace bench_configs {

inline QByteArray largeBase(int rules) {
  QByteArray text =
      "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: silent\nipv6: false\n"
      "dns:\n  enable: true\n  nameserver:\n    - 1.1.1.1\nrules:\n  - IP-CIDR,127.0.0.0/8,DIRECT\n";
  for (int i = 0; i < rules; ++i) {
    if (i % 2 == 0)
      text += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,DIRECT\n";
    else
      text += "  - DOMAIN-KEYWORD,word" + QByteArray::number(i) + ",DIRECT\n";
  }
  return text;
}

inline QByteArray largeProfile(int proxies) {
  QByteArray text = "proxies:\n";
  QByteArray members;
  for (int i = 0; i < proxies; ++i) {
    text += "  - name: \"node " + QByteArray::number(i) +
            "\"\n    type: http\n    server: 127.0.0.1\n    port: " + QByteArray::number(20000 + i) + "\n";
    members += "      - \"node " + QByteArray::number(i) + "\"\n";
  }
  text += "proxy-groups:\n  - name: auto\n    type: url-test\n    proxies:\n" + members;
  text += "  - name: Proxy\n    type: select\n    proxies:\n      - auto\n" + members;
  text += "rules:\n  - MATCH,DIRECT\n";
  return text;
}

}  // namespace bench_configs
