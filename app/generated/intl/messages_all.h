#pragma once

#include <QCoroTask>
#include <QString>

// Registers the table of `localeName` (the name itself, its canonical form
// or its language part, the first that has one) with the message
// localisation. True when a table was found and registered.
QCoro::Task<bool> initializeMessages(QString localeName);
