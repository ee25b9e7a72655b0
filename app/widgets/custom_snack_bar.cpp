/*
 * Shows `content` as a green floating snack bar in the host found from `context`, replacing the
 * current one.
 */
#include "widgets/custom_snack_bar.h"

#include "ui/snack_bar.h"
#include "ui/style.h"

CustomSnackBar::CustomSnackBar(QWidget *context, QString content) {
  ui::SnackBarHost *host = ui::SnackBarHost::of(context);
  if (!host) return;
  host->hideCurrentSnackBar();
  host->showSnackBar({std::move(content), ui::colors::success, /*floating=*/true, /*duration=*/{}});
}
