// icons.h -- the pictures of the tree: one icon per kind, one per state flag, drawn by the program.
#pragma once

#include "sitenode.h"

#include <QIcon>
#include <QPixmap>

namespace portico::sitelens::window {

inline constexpr int ICON_SIZE = 16;

QPixmap kind_pixmap(Kind kind);
QPixmap flag_pixmap(StateFlag flag);
// The node's picture: its state icons (flag_icons order, 16 pixels apart), then its kind's icon.
QPixmap node_pixmap(const SiteNode& node);

} // namespace portico::sitelens::window
