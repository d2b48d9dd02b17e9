// mapview.cpp -- the map view: painting layers (background, hotspots, trackers, net) and mouse input.
#include "mapview.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <span>

#include "dialog.h"
#include "propertiesdialog.h"

namespace spotdraw {

namespace {

// Maps the editor's cursor kinds to Qt shapes. Arrow, and any value the switch does not list,
// gives the arrow cursor.
Qt::CursorShape cursor_shape(Cursor cursor) {
    switch (cursor) {
    case Cursor::size_nwse:
        return Qt::SizeFDiagCursor;
    case Cursor::size_ns:
        return Qt::SizeVerCursor;
    case Cursor::size_nesw:
        return Qt::SizeBDiagCursor;
    case Cursor::size_we:
        return Qt::SizeHorCursor;
    case Cursor::cross:
        return Qt::CrossCursor;
    case Cursor::move:
        return Qt::SizeAllCursor;
    case Cursor::vertex:
        return Qt::PointingHandCursor;
    case Cursor::arrow:
        break;
    }
    return Qt::ArrowCursor;
}

// Normalising first keeps the width and height non-negative. Right and bottom are exclusive: left
// 10 and right 30 give width 20, covering x 10 to 29.
QRect to_qrect(const Rect& r) {
    Rect n = r.normalised();
    return QRect(n.left, n.top, n.right - n.left, n.bottom - n.top);
}

// One hotspot: with a URL its 2-pixel frame inverts the picture; without one it is framed in red and
// hatched. The frame lies inside the shape's rectangle.
void draw_hotspot(QPainter& painter, const CDrawObj& hotspot) {
    // R2_NOT selects the inverting frame. In that case the hatch brush is never used, even when
    // brush_on is set.
    bool invert = hotspot.draw_mode == R2_NOT;
    painter.setCompositionMode(invert ? QPainter::RasterOp_NotDestination
                                      : QPainter::CompositionMode_SourceOver);
    painter.setPen(hotspot.pen_on ? QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin)
                                  : QPen(Qt::NoPen));
    if (hotspot.brush_on && !invert) {
        painter.setBrush(QBrush(Qt::red, Qt::DiagCrossPattern));
        // The hatch origin is pinned to the shape's top-left, so the pattern moves with the shape
        // instead of staying fixed to the image.
        painter.setBrushOrigin(hotspot.position.normalised().left, hotspot.position.normalised().top);
    } else {
        painter.setBrush(Qt::NoBrush);
    }
    // The box shrinks by 1 on each side so that the 2-pixel pen, centred on the outline, stays
    // inside the shape. For example, a rectangle from 10 to 30 gives a box from 11 to 29, and the
    // pen covers 10 to 30.
    QRectF box = QRectF(to_qrect(hotspot.position)).adjusted(1, 1, -1, -1);
    switch (hotspot.kind()) {
    case ShapeKind::rectangle:
        painter.drawRect(box);
        break;
    case ShapeKind::ellipse:
        painter.drawEllipse(box);
        break;
    // Polygons are drawn from their own vertices, not from the shrunken box, so their edges are
    // not pulled inward.
    case ShapeKind::polygon: {
        const auto& vertices = static_cast<const CDrawPoly&>(hotspot).vertices;
        QPolygon polygon;
        polygon.reserve(static_cast<int>(vertices.size()));
        for (Point p : vertices)
            polygon << QPoint(p.x, p.y);
        painter.drawPolygon(polygon);
        break;
    }
    }
}

} // namespace

// Mouse tracking delivers moves without a pressed button, which feed the status panes and the tool
// cursor. The viewport is marked opaque because paintEvent fills every damaged part itself.
// document_changed(true) builds the first picture and scroll range.
CSpotdrawView::CSpotdrawView(CSpotdrawDoc& document, QWidget* parent)
    : QAbstractScrollArea(parent), doc_(document), editor_(document, *this) {
    setObjectName("CSpotdrawView");
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    document_changed(true);
}

// Rebuilds the background from the document's image as 32-bit RGB. An empty image, or a QImage
// that could not be allocated, leaves background_ null, so only the Base colour is painted.
void CSpotdrawView::document_changed(bool to_origin) {
    background_ = QImage();
    if (!doc_.image.empty()) {
        QImage picture(doc_.image.width(), doc_.image.height(), QImage::Format_RGB32);
        if (!picture.isNull()) {
            auto* bits = reinterpret_cast<uint32_t*>(picture.bits());
            // The span covers the whole pixel buffer in 32-bit units, which is sizeInBytes divided
            // by 4.
            doc_.image.to_rgb32(std::span<uint32_t>(bits, static_cast<size_t>(picture.sizeInBytes() / 4)));
            background_ = std::move(picture);
        }
    }
    update_scroll_range();
    if (to_origin) {
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
    }
    // invalidate also drops any drag layer, so the next paint builds it again from the new
    // picture.
    invalidate();
}

// The scroll maximum is the image size minus the viewport size, taken from doc_.image_width and
// doc_.image_height. For example, an image 800 wide in a viewport 500 wide scrolls from 0 to 300.
// An image narrower than the viewport gets a range of 0 to 0.
void CSpotdrawView::update_scroll_range() {
    QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, doc_.image_width - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, doc_.image_height - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
    horizontalScrollBar()->setSingleStep(16);
    verticalScrollBar()->setSingleStep(16);
}

// Image coordinates are viewport coordinates plus the scrollbar values. viewport_point below is
// the exact inverse.
Point CSpotdrawView::image_point(QPoint p) const {
    return {p.x() + horizontalScrollBar()->value(), p.y() + verticalScrollBar()->value()};
}

QPoint CSpotdrawView::viewport_point(Point p) const {
    return {p.x - horizontalScrollBar()->value(), p.y - verticalScrollBar()->value()};
}

void CSpotdrawView::set_cursor(Cursor cursor) {
    viewport()->setCursor(cursor_shape(cursor));
}

// The whole viewport is repainted because the previous rubber-band rectangle must be erased as
// well as the new one drawn.
void CSpotdrawView::show_net_rect(std::optional<Rect> rect) {
    net_ = rect;
    viewport()->update();
}

void CSpotdrawView::invalidate() {
    layer_valid_ = false;
    viewport()->update();
    emit changed();
}

// Unlike invalidate, this repaints only the given area. It neither drops the drag layer nor emits
// changed.
void CSpotdrawView::invalidate_area(const Rect& area) {
    Rect n = area.normalised();
    QPoint corner = viewport_point({n.left, n.top});
    viewport()->update(QRect(corner, QSize(n.right - n.left, n.bottom - n.top)));
}

// rfind cuts off the " Properties" suffix, so "Rectangle Properties" gives "Rectangle". A caption
// without that suffix makes rfind return npos, and substr then keeps the whole caption. url and
// description are written only when the dialog is accepted. Cancel returns false and leaves them
// as they were.
bool CSpotdrawView::edit_properties(const std::string& caption, std::string& url, std::string& description) {
    // The caption is "<type> Properties".
    std::string type = caption.substr(0, caption.rfind(" Properties"));
    HotspotPropertiesDialog dialog(type, url, description, this);
    if (portico::ui::exec_modal(dialog) != QDialog::Accepted) return false;
    url = dialog.url();
    description = dialog.description();
    return true;
}

// A drag means the mouse is captured and the editor is in move or size mode. Only then does
// paintEvent use the cached layer.
bool CSpotdrawView::dragging() const {
    return captured_ &&
           (editor_.select_mode() == SelectMode::move || editor_.select_mode() == SelectMode::size);
}

// The layer has the viewport's size but is painted in image coordinates through the translation.
// The scroll position and the excluded hotspots are stored so that paintEvent can tell when the
// layer no longer matches.
void CSpotdrawView::build_layer(QPoint scroll, const std::vector<CDrawObj*>& dragged) {
    layer_ = QImage(viewport()->size(), QImage::Format_RGB32);
    layer_scroll_ = scroll;
    layer_without_ = dragged;
    layer_valid_ = true;
    QPainter painter(&layer_);
    painter.translate(-scroll);
    QRect all(scroll, viewport()->size());
    painter.fillRect(all, palette().color(QPalette::Base));
    QRect source = all.intersected(background_.rect());
    if (!source.isEmpty()) painter.drawImage(source.topLeft(), background_, source);
    // A hotspot is drawn only when its rectangle, widened by 2 pixels, touches the visible area.
    // Dragged hotspots are left out, because they are painted over the layer on every paint.
    for (const auto& hotspot : doc_.hotspots)
        if (std::find(dragged.begin(), dragged.end(), hotspot.get()) == dragged.end() &&
            all.intersects(to_qrect(hotspot->position).adjusted(-2, -2, 2, 2)))
            draw_hotspot(painter, *hotspot);
}

void CSpotdrawView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The layer is rebuilt when it was invalidated, the view scrolled or resized, or the selection
    // is no longer the set the layer left out.
    if (dragging()) {
        if (!layer_valid_ || layer_scroll_ != scroll || layer_.size() != viewport()->size() ||
            layer_without_ != editor_.selection)
            build_layer(scroll, editor_.selection);
        // The layer is in viewport coordinates, so the damaged parts are copied from it before the
        // painter is translated.
        for (const QRect& part : event->region())
            painter.drawImage(part.topLeft(), layer_, part);
        // The damaged region is moved into image coordinates so that it matches the translated
        // painter.
        QRegion dirty = event->region().translated(scroll);
        painter.translate(-scroll);
        painter.setClipRegion(dirty);
        for (const CDrawObj* hotspot : editor_.selection)
            if (dirty.intersects(to_qrect(hotspot->position).adjusted(-2, -2, 2, 2)))
                draw_hotspot(painter, *hotspot);
        // With RasterOp_NotDestination, the black fill inverts the pixels beneath. Each handle
        // therefore shows as a 5-by-5 inverted square, from h-2 to h+2, on any background. Handles
        // are numbered from 1 to handle_count.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        for (const CDrawObj* hotspot : editor_.selection)
            for (int n = 1; n <= hotspot->handle_count(); ++n) {
                Point h = hotspot->handle(n);
                painter.fillRect(QRect(h.x - 2, h.y - 2, 5, 5), Qt::black);
            }
        // During a drag the rubber-band net is not drawn.
        return;
    }
    // Outside a drag the layer is discarded, so the next drag always starts from a fresh one.
    layer_valid_ = false;
    layer_ = QImage();
    painter.translate(-scroll);
    // Only the damaged parts are drawn: a drag damages little scattered areas.
    QRegion dirty = event->region().translated(scroll);
    painter.setClipRegion(dirty);
    // Because the viewport is opaque, each damaged part is filled with the Base colour first. This
    // covers areas beyond the image, and the background is then copied over only where the part
    // meets the image.
    for (const QRect& part : dirty) {
        painter.fillRect(part, palette().color(QPalette::Base));
        QRect source = part.intersected(background_.rect());
        if (!source.isEmpty()) painter.drawImage(source.topLeft(), background_, source);
    }

    // Hotspots are painted in document order, so a later one is drawn over an earlier one where
    // they overlap.
    for (const auto& hotspot : doc_.hotspots)
        if (dirty.intersects(to_qrect(hotspot->position).adjusted(-2, -2, 2, 2)))
            draw_hotspot(painter, *hotspot);

    // Trackers: a 5-by-5 inverted square on every handle of each selected hotspot.
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    for (const CDrawObj* hotspot : editor_.selection)
        for (int n = 1; n <= hotspot->handle_count(); ++n) {
            Point h = hotspot->handle(n);
            painter.fillRect(QRect(h.x - 2, h.y - 2, 5, 5), Qt::black);
        }
    // The composition mode is still the inverting one, so the dotted net inverts what lies under
    // it. The rectangle is shrunk by 1 because drawRect includes its right and bottom edges.
    if (net_) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        QRect net = to_qrect(*net_);
        painter.drawRect(net.adjusted(0, 0, -1, -1));
    }
}

// Only Shift and Control are passed to the editor. Other modifiers are dropped.
unsigned CSpotdrawView::keys_of(const QMouseEvent* event) const {
    unsigned keys = KEY_NONE;
    if (event->modifiers() & Qt::ShiftModifier) keys |= KEY_SHIFT;
    if (event->modifiers() & Qt::ControlModifier) keys |= KEY_CONTROL;
    return keys;
}

// Only the left button is handed over on press. The right button reaches the editor only on
// release.
void CSpotdrawView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        editor_.button_down(image_point(event->position().toPoint()), keys_of(event));
}

// changed is emitted after any button release, including buttons the editor ignores.
void CSpotdrawView::mouseReleaseEvent(QMouseEvent* event) {
    Point p = image_point(event->position().toPoint());
    if (event->button() == Qt::LeftButton) editor_.button_up(p, keys_of(event));
    if (event->button() == Qt::RightButton) editor_.right_button_up(p, keys_of(event));
    emit changed(); // the tool may have returned to Select
}

void CSpotdrawView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        editor_.double_click(image_point(event->position().toPoint()), keys_of(event));
    emit changed();
}

// Every move, captured or not, goes to the editor first. The status text is then taken from the
// document for the same image point.
void CSpotdrawView::mouseMoveEvent(QMouseEvent* event) {
    Point p = image_point(event->position().toPoint());
    editor_.mouse_move(p, keys_of(event));
    auto [url, position] = doc_.status_text(p);
    emit status_changed(QString::fromStdString(url), QString::fromStdString(position));
}

// Escape cancels the editor's current action and repaints everything. Other keys go to the scroll
// area, which scrolls with them.
void CSpotdrawView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        editor_.cancel();
        invalidate();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// A resize changes the page step and the scroll maximum, so the range is recomputed.
void CSpotdrawView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_range();
}

// The deltas are ignored, and the viewport is not scrolled pixel by pixel. paintEvent reads the
// current scrollbar values, so a full repaint redraws at the new offset.
void CSpotdrawView::scrollContentsBy(int, int) {
    viewport()->update();
}

} // namespace spotdraw
