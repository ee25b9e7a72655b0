/*
 * Runs the PyYAML helper script under python3 on the given files and parses its stdout as a JSON
 * array. A nonzero exit or unparsable output fails the test through gtest expectations rather than
 * throwing.
 */
#include "pyyaml_reader.h"

#include <testutils/testutils.h>

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace testutils {

QJsonArray readWithPyYaml(const QStringList &files) {
  const ProcessResult r =
      runProcess(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TAMSIK_YAML_TYPED_SCRIPT)} + files);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
  return doc.array();
}

std::string show(const QJsonValue &value) {
  // QJsonDocument holds only an array or an object, so a scalar is wrapped in a one-element array
  // to be printed.
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace testutils
