// screens.h -- pictures of windows for reviewers: $PORTICO_SCREENS_DIR/<program>-<window>.png.
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace portico::ui {

// Shows `window` if needed, lets it lay itself out and saves QWidget::grab() of it as
// $PORTICO_SCREENS_DIR/<program>-<name>.png (the directory is created). Answers the file's path, or ""
// when PORTICO_SCREENS_DIR is not set or the picture could not be written.
std::string save_screen(QWidget& window, std::string_view program, std::string_view name);

} // namespace portico::ui
