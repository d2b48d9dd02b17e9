// editor.h -- the mouse tools of the map view (select, rectangle, ellipse, polygon) and its selection.
//
// The view forwards its mouse events here in image coordinates; the editor changes the document and
// the selection and asks the view, through ViewHost, for what only a window can do: capture the mouse,
// show a cursor, draw the net-select frame, redraw, open a property dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "document.h"

namespace spotdraw {

// Key state of a mouse event.
enum KeyState : unsigned { KEY_NONE = 0, KEY_SHIFT = 1, KEY_CONTROL = 2 };

// The `current shape`: which tool the mouse works with.
enum Tool : int { TOOL_SELECT = 0, TOOL_RECTANGLE = 1, TOOL_ELLIPSE = 2, TOOL_POLYGON = 3 };

enum class SelectMode { none, net_select, move, size };

class ViewHost {
  public:
    virtual ~ViewHost() = default;
    virtual void capture_mouse() = 0;
    virtual void release_mouse() = 0;
    virtual bool has_capture() const = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    // The net-select focus rectangle: shown from corner to corner, or hidden (nullopt).
    virtual void show_net_rect(std::optional<Rect> rect) = 0;
    // Every view must be redrawn.
    virtual void invalidate() = 0;
    // Only this area of the map changed (image pixels): what a drag redraws at each mouse move.
    virtual void invalidate_area(const Rect& area) {
        (void)area;
        invalidate();
    }
    // The property dialog captioned `caption`; true on OK with the fields stored back.
    virtual bool edit_properties(const std::string& caption, std::string& url, std::string& description) = 0;
};

class MapEditor {
  public:
    MapEditor(CSpotdrawDoc& document, ViewHost& host) : doc_(document), host_(host) {}

    int current_shape = TOOL_SELECT;
    std::vector<CDrawObj*> selection; // in the order selected

    // Mouse input, in image pixels.
    void button_down(Point p, unsigned keys);
    void button_up(Point p, unsigned keys);
    void double_click(Point p, unsigned keys);
    void right_button_up(Point p, unsigned keys);
    void mouse_move(Point p, unsigned keys);
    void cancel();

    // Selection.
    bool is_selected(const CDrawObj* hotspot) const;
    void select(CDrawObj* hotspot, bool add);
    void deselect(CDrawObj* hotspot);
    void clear_selection();
    void select_all();
    // Forgets everything about hotspots the document no longer holds (after new and open).
    void reset();

    // Commands of the Edit menu.
    bool can_properties() const { return selection.size() == 1 && current_shape == TOOL_SELECT; }
    void delete_selection();
    std::string copy_selection() const;      // the clipboard data of "WWW ImageMap Editor"
    bool paste(std::string_view data);       // false when the data are not this editor's
    void open_properties(CDrawObj* hotspot); // a hotspot's property dialog
    void open_background_properties();       // "Background Properties"

    // The polygon being drawn, if any.
    const CDrawPoly* polygon_in_progress() const { return polygon_; }
    SelectMode select_mode() const { return mode_; }

  private:
    void select_down(Point p, unsigned keys);
    void select_up(Point p, unsigned keys);
    void select_move(Point p, unsigned keys);
    void select_double_click(Point p, unsigned keys);
    void base_down(Point p);
    void base_up();
    void finish_polygon(); // double-click rule
    void delete_hotspot(CDrawObj* hotspot);
    void changed();

    CSpotdrawDoc& doc_;
    ViewHost& host_;
    Point down_{}, last_{};
    SelectMode mode_ = SelectMode::none;
    int drag_handle_ = 0;
    CDrawPoly* polygon_ = nullptr;
};

} // namespace spotdraw
