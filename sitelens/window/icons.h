// icons.h -- the pictures of the tree: one icon per kind, one per state flag, drawn by the program.
#pragma once

#include "sitenode.h"

#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace portico::sitelens::window {

inline constexpr int ICON_SIZE = 16;

QPixmap kind_pixmap(Kind kind);
QPixmap flag_pixmap(StateFlag flag);
// The node's picture: its state icons (flag_icons order, 16 pixels apart), then its kind's icon.
QPixmap node_pixmap(const SiteNode& node);

// The toolbar picture of a frame command (the action's objectName: "newTree", "findNode", ...): the
// desktop theme's icon where the theme has one, else the style's or one drawn here.
QIcon command_icon(std::string_view command);

// The viewer's own picture (frame and tree windows): a small site tree.
QIcon viewer_icon();

} // namespace portico::sitelens::window
