#pragma once

// PyYAML as a second YAML reader beside libfyaml, run as a child process
// (yaml_typed.py): what it reads from each file, with every value's type and
// every mapping's order, e.g. {"map": [[{"str": "port"}, {"int": "11086"}]]}.

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <string>

namespace testutils {

// One value per file; fails the test when PyYAML cannot read one.
QJsonArray readWithPyYaml(const QStringList &files);

// Compact JSON for messages and comparisons.
std::string show(const QJsonValue &value);

}  // namespace testutils
