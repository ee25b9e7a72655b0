// Precompiled for the targets that build on QCoro: the Qt Core set and its
// task type.
#include "qt_core.h"

#include <QCoroTask>
