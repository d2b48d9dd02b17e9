// editor.cpp -- the select, rectangle, ellipse and polygon tools and the Edit commands.
#include "editor.h"

#include <algorithm>

namespace spotdraw {

// ---- selection

bool MapEditor::is_selected(const CDrawObj* hotspot) const {
    // The selection holds raw pointers into the document's hotspots, searched one by one.
    return std::find(selection.begin(), selection.end(), hotspot) != selection.end();
}

// add false replaces the selection, so select(nullptr, false) just clears it; a hotspot already
// selected is not added twice.
void MapEditor::select(CDrawObj* hotspot, bool add) {
    if (!add) selection.clear();
    if (hotspot && !is_selected(hotspot)) selection.push_back(hotspot);
    host_.invalidate();
}

void MapEditor::deselect(CDrawObj* hotspot) {
    // Every entry equal to the pointer is removed.
    selection.erase(std::remove(selection.begin(), selection.end(), hotspot), selection.end());
    host_.invalidate();
}

void MapEditor::clear_selection() {
    selection.clear();
    host_.invalidate();
}

void MapEditor::select_all() {
    selection.clear();
    // The selection follows document order.
    for (const auto& hotspot : doc_.hotspots)
        selection.push_back(hotspot.get());
    host_.invalidate();
}

// The unfinished polygon loses only the editor's pointer to it; the hotspot itself stays in the
// document.
void MapEditor::reset() {
    selection.clear();
    polygon_ = nullptr;
    mode_ = SelectMode::none;
    if (host_.has_capture()) host_.release_mouse();
    host_.show_net_rect(std::nullopt);
    current_shape = TOOL_SELECT;
    host_.invalidate();
}

void MapEditor::changed() {
    // Marks the map modified and redraws everything; the drag paths below redraw only their areas.
    doc_.modified = true;
    host_.invalidate();
}

namespace {

// A hotspot's box with room for its frame and its trackers.
Rect hotspot_area(const CDrawObj& hotspot) {
    // Four pixels are added on each side and clamped: {10,10,20,20} gives {6,6,24,24}.
    Rect r = hotspot.position.normalised();
    return {clamp_coord(int64_t{r.left} - 4), clamp_coord(int64_t{r.top} - 4),
            clamp_coord(int64_t{r.right} + 4), clamp_coord(int64_t{r.bottom} + 4)};
}

} // namespace

void MapEditor::delete_hotspot(CDrawObj* hotspot) {
    // The selection and polygon_ drop the pointer before remove_hotspot's discarded result
    // destroys the object, so the editor keeps no pointer to it.
    selection.erase(std::remove(selection.begin(), selection.end(), hotspot), selection.end());
    if (polygon_ == hotspot) polygon_ = nullptr;
    doc_.remove_hotspot(hotspot);
}

// ---- Edit commands

void MapEditor::delete_selection() {
    // A copy is iterated, because delete_hotspot erases from the selection itself.
    std::vector<CDrawObj*> doomed = selection;
    for (CDrawObj* hotspot : doomed)
        delete_hotspot(hotspot);
    selection.clear();
    changed();
}

std::string MapEditor::copy_selection() const {
    // Hotspots are written in selection order, not document order.
    std::vector<const CDrawObj*> hotspots(selection.begin(), selection.end());
    return serialize_hotspots(hotspots);
}

bool MapEditor::paste(std::string_view data) {
    auto hotspots = deserialize_hotspots(data);
    // Invalid data leaves both the document and the selection unchanged.
    if (!hotspots) return false;
    selection.clear();
    for (auto& hotspot : *hotspots) {
        // The pointer is taken before ownership moves into the document; the pasted hotspots keep
        // their positions and become the new selection.
        selection.push_back(hotspot.get());
        doc_.add_hotspot(std::move(hotspot));
    }
    changed();
    return true;
}

void MapEditor::open_properties(CDrawObj* hotspot) {
    // The dialog edits copies, so Cancel leaves the hotspot's texts as they were.
    std::string url = hotspot->url, description = hotspot->description;
    if (host_.edit_properties(hotspot->type_name() + " Properties", url, description)) {
        hotspot->url = std::move(url);
        hotspot->description = std::move(description);
        doc_.modified = true;
    }
    // Whether or not OK was chosen, the look follows the URL.
    hotspot->set_marks_from_url();
    host_.invalidate();
}

void MapEditor::open_background_properties() {
    std::string url = doc_.default_url, description = doc_.default_description;
    // Cancel returns without a redraw or a change mark.
    if (!host_.edit_properties("Background Properties", url, description)) return;
    doc_.default_url = std::move(url);
    doc_.default_description = std::move(description);
    doc_.modified = true;
    host_.invalidate();
}

// ---- the tools

void MapEditor::base_down(Point p) {
    host_.capture_mouse();
    // down_ anchors the net rectangle and last_ is the base for move deltas.
    down_ = last_ = p;
}

void MapEditor::base_up() {
    if (host_.has_capture()) host_.release_mouse();
    // After each stroke, every tool falls back to the select tool.
    current_shape = TOOL_SELECT;
}

void MapEditor::select_down(Point p, unsigned keys) {
    mode_ = SelectMode::none;
    // Priority order: a handle of a sole selected hotspot, then the topmost hotspot under the
    // point, then a net selection.
    if (selection.size() == 1) {
        if (int handle = selection.front()->hit_test(p, true)) {
            mode_ = SelectMode::size;
            drag_handle_ = handle;
        }
    }
    if (mode_ == SelectMode::none) {
        if (CDrawObj* hotspot = doc_.hotspot_at(p)) {
            mode_ = SelectMode::move;
            // A click on an already selected hotspot keeps the selection, so the whole group moves
            // together; Shift adds an unselected one to it.
            if (!is_selected(hotspot)) select(hotspot, (keys & KEY_SHIFT) != 0);
            // Ctrl-drag leaves copies of the selection behind and drags the originals.
            if (keys & KEY_CONTROL) {
                // The copies go into the document but not the selection, so the selected originals
                // are the ones dragged.
                std::vector<CDrawObj*> originals = selection;
                for (CDrawObj* original : originals)
                    doc_.add_hotspot(original->clone());
                changed();
            }
        }
    }
    if (mode_ == SelectMode::none) {
        // Shift keeps the old selection, so the net adds to it.
        if (!(keys & KEY_SHIFT)) clear_selection();
        mode_ = SelectMode::net_select;
        host_.show_net_rect(Rect{p.x, p.y, p.x, p.y});
    }
    base_down(p);
}

void MapEditor::select_move(Point p, unsigned) {
    // With no button held, only the cursor changes: handle cursors over a handle of a sole
    // selection, the move cursor inside its box, otherwise the arrow.
    if (!host_.has_capture()) {
        if (current_shape == TOOL_SELECT && selection.size() == 1) {
            CDrawObj* hotspot = selection.front();
            if (int handle = hotspot->hit_test(p, true)) {
                host_.set_cursor(hotspot->handle_cursor(handle));
                return;
            }
            if (hotspot->position.normalised().contains(p)) {
                host_.set_cursor(Cursor::move);
                return;
            }
        }
        if (current_shape == TOOL_SELECT) host_.set_cursor(Cursor::arrow);
        last_ = p;
        return;
    }
    switch (mode_) {
    case SelectMode::net_select:
        host_.show_net_rect(Rect{down_.x, down_.y, p.x, p.y});
        break;
    case SelectMode::move: {
        // The delta is measured from the last event: from (10,10) to (13,9), every selected
        // hotspot moves by (3,-1).
        int32_t dx = p.x - last_.x, dy = p.y - last_.y;
        if (dx == 0 && dy == 0) break;
        // Only where the selection was and where it goes is drawn again.
        for (CDrawObj* hotspot : selection) {
            host_.invalidate_area(hotspot_area(*hotspot));
            hotspot->move_to(hotspot->position.offset(dx, dy));
            host_.invalidate_area(hotspot_area(*hotspot));
        }
        doc_.modified = true;
        break;
    }
    case SelectMode::size:
        if (!selection.empty()) {
            host_.invalidate_area(hotspot_area(*selection.front()));
            // Only the first selected hotspot resizes, by the handle chosen on the press.
            selection.front()->move_handle_to(drag_handle_, p);
            host_.invalidate_area(hotspot_area(*selection.front()));
            doc_.modified = true;
        }
        break;
    case SelectMode::none:
        break;
    }
    // Keeping last_ current makes each move delta relative to the previous event.
    last_ = p;
    if (current_shape == TOOL_SELECT)
        host_.set_cursor(mode_ == SelectMode::size && !selection.empty()
                             ? selection.front()->handle_cursor(drag_handle_)
                             : Cursor::arrow);
}

void MapEditor::select_up(Point p, unsigned) {
    if (host_.has_capture()) {
        if (mode_ == SelectMode::net_select) {
            host_.show_net_rect(std::nullopt);
            // The net is normalised, so dragging in any direction works; hotspots whose region
            // meets it are added to whatever is already selected.
            Rect area = Rect{down_.x, down_.y, p.x, p.y}.normalised();
            for (const auto& hotspot : doc_.hotspots)
                if (hotspot->intersects(area) && !is_selected(hotspot.get()))
                    selection.push_back(hotspot.get());
        }
        host_.invalidate();
    }
    mode_ = SelectMode::none;
    // base_up releases the capture and returns the tool to select.
    base_up();
}

void MapEditor::select_double_click(Point p, unsigned keys) {
    // Shift double-click deselects the hotspot under the point. Otherwise, no selection opens the
    // background properties and a single one opens its own; two or more do nothing.
    if (keys & KEY_SHIFT) {
        if (CDrawObj* hotspot = doc_.hotspot_at(p); hotspot && is_selected(hotspot)) deselect(hotspot);
        return;
    }
    if (selection.empty())
        open_background_properties();
    else if (selection.size() == 1)
        open_properties(selection.front());
}

void MapEditor::finish_polygon() {
    if (host_.has_capture()) host_.release_mouse();
    // The editor's polygon state is cleared before any vertex is dropped or the dialog opens.
    CDrawPoly* polygon = polygon_;
    polygon_ = nullptr;
    mode_ = SelectMode::none;
    current_shape = TOOL_SELECT;
    if (!polygon) return;
    // The clicks of the double-click added a vertex one pixel right of the last one: drop it (and the
    // rubber band vertex that the second click of the pair may have added besides).
    for (int drop = 0; drop < 2 && polygon->vertices.size() > 2; ++drop) {
        Point last = polygon->vertices.back(), before = polygon->vertices[polygon->vertices.size() - 2];
        if (!(last == before || (last.y == before.y && last.x == before.x + 1))) break;
        polygon->drop_last_vertex();
    }
    changed();
    open_properties(polygon);
}

void MapEditor::button_down(Point p, unsigned keys) {
    switch (current_shape) {
    case TOOL_RECTANGLE:
    case TOOL_ELLIPSE: {
        base_down(p);
        // A zero-size hotspot at the press point is added and selected, then sized by handle 1
        // while the mouse moves.
        auto hotspot =
            std::make_unique<CDrawRect>(Rect{p.x, p.y, p.x, p.y}, current_shape == TOOL_ELLIPSE ? 1 : 0);
        CDrawObj* created = hotspot.get();
        doc_.add_hotspot(std::move(hotspot));
        select(created, false);
        // The top-left handle follows the mouse; the down point stays as the bottom-right corner.
        mode_ = SelectMode::size;
        drag_handle_ = 1;
        changed();
        return;
    }
    case TOOL_POLYGON: {
        // The first click creates a one-vertex polygon; falling through then adds the rubber-band
        // vertex, giving two.
        if (!polygon_) {
            base_down(p);
            auto polygon = std::make_unique<CDrawPoly>(Rect{p.x, p.y, p.x, p.y});
            polygon_ = polygon.get();
            doc_.add_hotspot(std::move(polygon));
            select(polygon_, false);
            polygon_->add_vertex(p);
        } else if (p == polygon_->vertices.front()) {
            // Clicking the first vertex again closes the polygon.
            if (host_.has_capture()) host_.release_mouse();
            CDrawPoly* polygon = polygon_;
            polygon_ = nullptr;
            // The rubber-band vertex goes; a polygon left with one vertex or none is deleted,
            // while two vertices are kept.
            polygon->drop_last_vertex();
            // No property dialog follows: the look says at once that the polygon has no URL yet.
            polygon->set_marks_from_url();
            if (polygon->vertices.size() <= 1) delete_hotspot(polygon);
            mode_ = SelectMode::none;
            current_shape = TOOL_SELECT;
            changed();
            return;
        } else if (polygon_->vertices.size() >= MAX_POLYGON_VERTICES) {
            // The server reads no more corners than this: the polygon ends here.
            finish_polygon();
            return;
        }
        // A rubber-band vertex one pixel to the right follows the mouse until the next click.
        polygon_->add_vertex({clamp_coord(int64_t{p.x} + 1), p.y});
        mode_ = SelectMode::size;
        drag_handle_ = polygon_->handle_count();
        last_ = p;
        changed();
        return;
    }
    default:
        select_down(p, keys);
        return;
    }
}

void MapEditor::button_up(Point p, unsigned keys) {
    switch (current_shape) {
    case TOOL_RECTANGLE:
    case TOOL_ELLIPSE: {
        // No drag: the zero-size hotspot made on the press is the last entry in the selection and
        // is deleted, and the press is replayed as a select-tool press.
        if (p == down_) {
            // A click without a drag draws nothing: it selects as the select tool would.
            if (!selection.empty()) delete_hotspot(selection.back());
            host_.invalidate();
            select_down(p, keys);
        } else if (!selection.empty()) {
            // Moves the corner to the release point if the last move event stopped short of it.
            if (host_.has_capture() && p != last_)
                select_move(p, keys); // the corner ends where the button rose
            open_properties(selection.back());
        }
        // Ends the press in both cases, releasing the capture and returning to the select tool.
        select_up(p, keys);
        return;
    }
    case TOOL_POLYGON:
        // Button releases are ignored for polygons; vertices come only from presses.
        return; // the polygon goes on until it is closed
    default:
        select_up(p, keys);
        return;
    }
}

void MapEditor::double_click(Point p, unsigned keys) {
    if (current_shape == TOOL_POLYGON) {
        if (polygon_) finish_polygon();
        return;
    }
    if (current_shape == TOOL_SELECT) select_double_click(p, keys);
}

void MapEditor::right_button_up(Point p, unsigned keys) {
    if (current_shape == TOOL_POLYGON && polygon_) {
        finish_polygon();
        return;
    }
    // Acts as a select-tool click followed by a double-click at the point, so the hotspot under
    // the mouse is selected and its properties open.
    current_shape = TOOL_SELECT;
    select_down(p, keys);
    select_up(p, keys);
    select_double_click(p, keys);
}

void MapEditor::mouse_move(Point p, unsigned keys) {
    // Drawing tools show the cross; without capture, only last_ follows the mouse, while with
    // capture select_move sizes the shape being drawn.
    if (current_shape != TOOL_SELECT) {
        host_.set_cursor(Cursor::cross);
        if (!host_.has_capture()) {
            last_ = p;
            return;
        }
    }
    select_move(p, keys);
}

void MapEditor::cancel() {
    // The rubber-band vertex is dropped, and a polygon left with one vertex or none is removed
    // from the document.
    if (polygon_) {
        // The polygon keeps the vertices clicked so far; the rubber band goes.
        CDrawPoly* polygon = polygon_;
        polygon_ = nullptr;
        polygon->drop_last_vertex();
        if (polygon->vertices.size() <= 1) delete_hotspot(polygon);
        changed();
    }
    if (mode_ == SelectMode::net_select) host_.show_net_rect(std::nullopt);
    mode_ = SelectMode::none;
    if (host_.has_capture()) host_.release_mouse();
    // The selection is kept; only the tool and drag state are reset.
    current_shape = TOOL_SELECT;
}

} // namespace spotdraw
