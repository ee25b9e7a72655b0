#include "main_fragment.h"

void MainFragment::State::installPromptSeams() {}

void MainFragment::State::_checkUpdate() {}

QCoro::Task<QString> MainFragment::State::_requestNotice() { co_return QString(); }

void MainFragment::State::_checkReview() {}

void MainFragment::State::showLoginDialog() {}

void MainFragment::State::showPremiumDialog() {}
