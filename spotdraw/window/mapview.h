// mapview.h -- CSpotdrawView: the scrolling view of the map. Paints the background from the CDib
// block, the hotspots and the trackers of the selection, and hands the mouse to the editor's tools.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <optional>

#include "editor.h"

namespace spotdraw {

class CSpotdrawView : public QAbstractScrollArea, public ViewHost {
    Q_OBJECT
  public:
    explicit CSpotdrawView(CSpotdrawDoc& document, QWidget* parent = nullptr);

    MapEditor& editor() { return editor_; }
    // The document changed as a whole (new, open, a new image): rebuild the picture, scroll to the
    // origin when asked.
    void document_changed(bool to_origin);
    // The image point under a point of the viewport.
    Point image_point(QPoint viewport_point) const;
    QPoint viewport_point(Point image_point) const;

    // ViewHost
    void capture_mouse() override { captured_ = true; }
    void release_mouse() override { captured_ = false; }
    bool has_capture() const override { return captured_; }
    void set_cursor(Cursor cursor) override;
    void show_net_rect(std::optional<Rect> rect) override;
    void invalidate() override;
    void invalidate_area(const Rect& area) override;
    bool edit_properties(const std::string& caption, std::string& url, std::string& description) override;

  signals:
    void status_changed(const QString& url, const QString& position);
    void changed(); // the selection or the document changed: menus follow

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void update_scroll_range();
    bool dragging() const;
    // The picture and every hotspot but the dragged ones, as the viewport shows them.
    void build_layer(QPoint scroll, const std::vector<CDrawObj*>& dragged);
    unsigned keys_of(const QMouseEvent* event) const;

    CSpotdrawDoc& doc_;
    MapEditor editor_;
    QImage background_;
    bool captured_ = false;
    std::optional<Rect> net_;
    // While hotspots are dragged, what does not move is drawn once into this layer; each mouse move
    // then copies the damaged parts from it and draws the dragged hotspots over them.
    QImage layer_;
    QPoint layer_scroll_;
    std::vector<CDrawObj*> layer_without_;
    bool layer_valid_ = false;
};

} // namespace spotdraw
