// icons.cpp -- small pictures drawn with QPainter: a coloured tile with a letter or two for each kind,
// a glyph for each state flag. Pixmaps are made once and cached.
#include "icons.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cstring>

namespace portico::sitelens::window {

namespace {

// Tile colour and the one or two letters drawn on it for one kind.
struct KindLook {
    QColor colour;
    const char* letters;
};

// Stats and ZeroStats share a colour, as do the three Cycle kinds, and they differ only by
// letters. Postscript, Unknown and any other value fall through to a grey "?".
KindLook look(Kind kind) {
    switch (kind) {
    case Kind::HTML:
        return {QColor(0x2f, 0x6f, 0xc0), "H"};
    case Kind::Image:
        return {QColor(0x2e, 0x9e, 0x5b), "I"};
    case Kind::Program:
        return {QColor(0x8a, 0x4f, 0xc2), "P"};
    case Kind::Audio:
        return {QColor(0xc2, 0x7c, 0x0e), "A"};
    case Kind::Video:
        return {QColor(0xb0, 0x3a, 0x2e), "V"};
    case Kind::Text:
        return {QColor(0x60, 0x60, 0x60), "T"};
    case Kind::MailTo:
        return {QColor(0x1f, 0x8a, 0x8a), "@"};
    case Kind::Telnet:
        return {QColor(0x33, 0x33, 0x33), ">"};
    case Kind::Special:
        return {QColor(0x99, 0x66, 0x33), "S"};
    case Kind::ImageMap:
        return {QColor(0x3a, 0x7d, 0x2a), "M"};
    case Kind::Stats:
        return {QColor(0x8c, 0x2d, 0x6e), "St"};
    case Kind::ZeroStats:
        return {QColor(0x8c, 0x2d, 0x6e), "0"};
    case Kind::CycleAccess:
        return {QColor(0x5c, 0x5c, 0x9e), "Ca"};
    case Kind::CycleErrors:
        return {QColor(0x5c, 0x5c, 0x9e), "Ce"};
    case Kind::CycleAll:
        return {QColor(0x5c, 0x5c, 0x9e), "C"};
    case Kind::HtmlDir:
        return {QColor(0xd4, 0xa0, 0x17), "D"};
    case Kind::FTP:
        return {QColor(0x4a, 0x6d, 0x8c), "F"};
    case Kind::Gopher:
        return {QColor(0x7a, 0x5c, 0x3d), "G"};
    case Kind::News:
        return {QColor(0x5d, 0x7d, 0x2f), "N"};
    case Kind::Postscript:
    case Kind::Unknown:
        break;
    }
    return {QColor(0x90, 0x90, 0x90), "?"};
}

// A transparent ICON_SIZE square that every kind and flag picture starts from.
QPixmap blank() {
    QPixmap pixmap(ICON_SIZE, ICON_SIZE);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap draw_kind(Kind kind) {
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    KindLook l = look(kind);
    p.setPen(l.colour.darker(140));
    p.setBrush(l.colour);
    // The half-pixel inset puts the one-pixel border on pixel centres, so it draws sharp inside
    // the square.
    p.drawRoundedRect(QRectF(0.5, 0.5, ICON_SIZE - 1, ICON_SIZE - 1), 3, 3);
    QFont font("DejaVu Sans");
    // Two-letter labels such as "St" get an 8-pixel font so they fit the tile. Single letters get
    // 11 pixels.
    font.setPixelSize(std::strlen(l.letters) > 1 ? 8 : 11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, ICON_SIZE, ICON_SIZE), Qt::AlignCenter, l.letters);
    return pixmap;
}

// Draws the glyph for one flag on a blank tile. A flag not named in the switch comes back fully
// transparent.
QPixmap draw_flag(StateFlag flag) {
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen;
    pen.setWidthF(2);
    switch (flag) {
    case FLAG_EXTERNAL: // a globe
        pen.setColor(QColor(0x1f, 0x5f, 0xa0));
        p.setPen(pen);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
        p.drawEllipse(QRectF(5.5, 2, 5, 12));
        break;
    case FLAG_VIRTUAL: // a gear-like star
        pen.setColor(QColor(0x8a, 0x4f, 0xc2));
        p.setPen(pen);
        p.drawEllipse(QRectF(4, 4, 8, 8));
        // Four lines turned 0, 45, 90 and 135 degrees about the centre (8,8) give eight spokes.
        // save and restore stop the rotations from adding up.
        for (int i = 0; i < 4; ++i) {
            p.save();
            p.translate(8, 8);
            p.rotate(45.0 * i);
            p.drawLine(QPointF(0, -7), QPointF(0, 7));
            p.restore();
        }
        break;
    case FLAG_MAPPED: // crosshair
        pen.setColor(QColor(0x3a, 0x7d, 0x2a));
        p.setPen(pen);
        p.drawRect(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(8, 4), QPointF(8, 12));
        p.drawLine(QPointF(4, 8), QPointF(12, 8));
        break;
    case FLAG_NOT_VERIFIED: { // a question mark
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe0, 0xa0, 0x10));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QFont font("DejaVu Sans");
        font.setPixelSize(11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, ICON_SIZE, ICON_SIZE), Qt::AlignCenter, "?");
        break;
    }
    case FLAG_BROKEN: // a red cross
        pen.setColor(QColor(0xd0, 0x20, 0x20));
        pen.setWidthF(3);
        p.setPen(pen);
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case FLAG_INLINED: // a small picture frame
        pen.setColor(QColor(0x2e, 0x9e, 0x5b));
        pen.setWidthF(1.5);
        p.setPen(pen);
        p.drawRect(QRectF(2, 3, 12, 10));
        p.drawLine(QPointF(3, 12), QPointF(7, 7));
        p.drawLine(QPointF(7, 7), QPointF(13, 12));
        break;
    }
    return pixmap;
}

// A magnifying glass, with an arrow below it for "find the next one".
QIcon draw_find(bool next) {
    // Drawn at 24 pixels, larger than the node tiles, for use as a toolbar icon.
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x3c, 0x3c, 0x3c));
    pen.setWidthF(2);
    p.setPen(pen);
    p.setBrush(QColor(0xd8, 0xe8, 0xf8));
    p.drawEllipse(QRectF(3, 2, 12, 12));
    pen.setWidthF(3.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(13.5, 12.5), QPointF(20, 19));
    if (next) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2f, 0x6f, 0xc0));
        p.drawPolygon(QPolygonF({QPointF(2, 17), QPointF(12, 17), QPointF(7, 23)}));
    }
    return QIcon(pixmap);
}

} // namespace

// Prefers the desktop theme's icon. Failing that, Find Node and Find Next are drawn here, and the
// rest use the style's standard icon. SP_CustomBase serves only as the marker for "drawn here". An
// unknown command gives a null QIcon.
QIcon command_icon(std::string_view command) {
    struct Look {
        std::string_view command;
        const char* theme;
        QStyle::StandardPixmap standard; // SP_CustomBase: drawn here
    };
    static const Look looks[] = {
        {"newTree", "document-new", QStyle::SP_FileIcon},
        {"open", "document-open", QStyle::SP_DialogOpenButton},
        {"properties", "document-properties", QStyle::SP_FileDialogInfoView},
        {"browserPreview", "web-browser", QStyle::SP_DriveNetIcon},
        {"findNode", "edit-find", QStyle::SP_CustomBase},
        {"findNext", "go-down-search", QStyle::SP_CustomBase},
        {"refresh", "view-refresh", QStyle::SP_BrowserReload},
        {"stop", "process-stop", QStyle::SP_BrowserStop},
    };
    for (const Look& l : looks) {
        if (l.command != command) continue;
        if (QIcon::hasThemeIcon(l.theme)) return QIcon::fromTheme(l.theme);
        if (l.standard == QStyle::SP_CustomBase) return draw_find(command == "findNext");
        return QApplication::style()->standardIcon(l.standard);
    }
    return {};
}

// Draws the same picture at 16, 32 and 48 pixels on a 32-unit grid scaled to each size. At 16 the
// scale is 0.5, so the (9,9) line start lands at (4.5,4.5).
QIcon viewer_icon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
        QPen line(QColor(0x50, 0x50, 0x50));
        line.setWidthF(2.5);
        p.setPen(line);
        p.drawLine(QPointF(9, 9), QPointF(9, 25));
        p.drawLine(QPointF(9, 16), QPointF(22, 16));
        p.drawLine(QPointF(9, 25), QPointF(22, 25));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2f, 0x6f, 0xc0));
        p.drawRoundedRect(QRectF(2, 2, 14, 11), 2.5, 2.5);
        p.setBrush(QColor(0x2e, 0x9e, 0x5b));
        p.drawRoundedRect(QRectF(18, 11, 12, 10), 2.5, 2.5);
        p.setBrush(QColor(0xd4, 0xa0, 0x17));
        p.drawRoundedRect(QRectF(18, 21, 12, 10), 2.5, 2.5);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Each kind is drawn once, on first request, and kept for the rest of the process.
QPixmap kind_pixmap(Kind kind) {
    static QHash<int, QPixmap> cache;
    auto it = cache.find(int(kind));
    if (it == cache.end()) it = cache.insert(int(kind), draw_kind(kind));
    return *it;
}

// Same caching as kind_pixmap, keyed by the flag's value.
QPixmap flag_pixmap(StateFlag flag) {
    static QHash<uint32_t, QPixmap> cache;
    auto it = cache.find(flag);
    if (it == cache.end()) it = cache.insert(flag, draw_flag(flag));
    return *it;
}

// Puts the node's flag glyphs left to right, then the kind tile. The pixmap is ICON_SIZE times
// (flags + 1) wide, so two flags give three tiles, with the kind at 2 * ICON_SIZE. The cache key
// is the kind number followed by ",flag" for each flag in order, so nodes that look alike share
// one pixmap.
QPixmap node_pixmap(const SiteNode& node) {
    static QHash<QString, QPixmap> cache;
    std::vector<StateFlag> flags;
    QString key = QString::number(int(node.kind));
    // Each icon name from flag_icons is matched back to its flag through FLAG_TABLE to get both
    // the glyph and the key.
    for (std::string_view icon : flag_icons(node.flags))
        for (const FlagInfo& info : FLAG_TABLE)
            if (info.icon == icon) {
                flags.push_back(info.flag);
                key += ',' + QString::number(info.flag);
            }
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    QPixmap pixmap(ICON_SIZE * int(flags.size() + 1), ICON_SIZE);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    int x = 0;
    for (StateFlag f : flags) {
        p.drawPixmap(x, 0, flag_pixmap(f));
        x += ICON_SIZE;
    }
    p.drawPixmap(x, 0, kind_pixmap(node.kind));
    // Painting is ended before the pixmap is stored in the cache and returned.
    p.end();
    return *cache.insert(key, pixmap);
}

} // namespace portico::sitelens::window
