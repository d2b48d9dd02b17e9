// drawobj.h -- the hotspots of a map: rectangles, ellipses and polygons with their handles, cursors,
// stored texts and hit tests.
//
// Hit tests on the true shape use the server's own image map tests (server/content/shapes), so a
// pixel the editor shows inside a hotspot is a click that kestrel32 sends to the hotspot's URL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry.h"

namespace spotdraw {

// Raster operations of a hotspot's outline.
constexpr int R2_NOT = 6;      // invert the picture under the frame: the hotspot has a URL
constexpr int R2_COPYPEN = 13; // red frame and hatch: the hotspot has no URL yet

// Cursors the view shows over a hotspot and its handles.
enum class Cursor {
    arrow,
    size_nwse, // handles 1 and 5
    size_ns,   // handles 2 and 6
    size_nesw, // handles 3 and 7
    size_we,   // handles 4 and 8
    cross,     // drawing tools
    move,      // over a selected hotspot (resource 132)
    vertex,    // over a polygon's vertex (resource 134)
};

// What a hotspot is, for painting and for the clipboard.
enum class ShapeKind : uint16_t { rectangle = 0, ellipse = 1, polygon = 2 };

// Most vertices a polygon may have: the server reads no more points from a map line.
constexpr size_t MAX_POLYGON_VERTICES = 111;
// Longest stored hotspot text the server reads.
constexpr size_t MAX_HOTSPOT_TEXT = 2047;

class CDrawObj {
  public:
    explicit CDrawObj(const Rect& position) : position(position) {}
    virtual ~CDrawObj() = default;

    Rect position;           // bounding rectangle in image pixels; unnormalised while being drawn
    std::string description; // "Description:"
    std::string url;         // "Target URL:"
    int draw_mode = R2_NOT;  // R2_NOT with a URL, R2_COPYPEN without
    bool pen_on = true;      // 2-pixel red inside frame
    bool brush_on = false;   // red diagonal cross hatch, on while there is no URL

    virtual ShapeKind kind() const = 0;
    virtual int handle_count() const { return 8; }
    // Handle `n` (from 1): the 8 box handles, or a polygon's vertex n.
    virtual Point handle(int n) const;
    virtual Cursor handle_cursor(int n) const;
    virtual std::string type_name() const { return ""; }
    // The text stored in the map's "%04d" value.
    virtual std::string registry_text() const { return ""; }
    virtual void move_to(const Rect& rect) { position = rect; }
    // Selected: the number of the handle under `p`, or 0. Not selected: 1 when `p` lies in the
    // normalised bounding rectangle, else 0.
    int hit_test(Point p, bool selected) const;
    // True when the hotspot's region shares a pixel with the (normalised) rectangle.
    virtual bool intersects(const Rect& rect) const { return position.meets(rect); }
    virtual void move_handle_to(int n, Point p);
    virtual std::unique_ptr<CDrawObj> clone() const = 0;

    // The rectangle of handle n's hit square: 2 pixels left and above the handle point to 2 pixels
    // right and below it.
    Rect handle_rect(int n) const;
    // Draw mode and brush follow the URL: inverted frame with one, red hatch without.
    void set_marks_from_url();
    // Whether the server reads this hotspot whole: its text not longer than a map line, its points
    // not more than a shape holds.
    bool server_can_read() const;

  protected:
    CDrawObj(const CDrawObj&) = default;
};

class CDrawRect : public CDrawObj {
  public:
    CDrawRect(const Rect& position, uint16_t shape) : CDrawObj(position), shape(shape) {}
    uint16_t shape; // 0 rectangle, 1 ellipse

    ShapeKind kind() const override { return shape == 1 ? ShapeKind::ellipse : ShapeKind::rectangle; }
    std::string type_name() const override;
    std::string registry_text() const override;
    bool intersects(const Rect& rect) const override;
    std::unique_ptr<CDrawObj> clone() const override {
        return std::unique_ptr<CDrawObj>(new CDrawRect(*this));
    }
};

class CDrawPoly : public CDrawObj {
  public:
    explicit CDrawPoly(const Rect& position) : CDrawObj(position) {}
    std::vector<Point> vertices;

    ShapeKind kind() const override { return ShapeKind::polygon; }
    int handle_count() const override { return static_cast<int>(vertices.size()); }
    Point handle(int n) const override;
    Cursor handle_cursor(int n) const override;
    std::string type_name() const override { return "Polygon"; }
    std::string registry_text() const override;
    void move_to(const Rect& rect) override;
    bool intersects(const Rect& rect) const override;
    void move_handle_to(int n, Point p) override;
    std::unique_ptr<CDrawObj> clone() const override {
        return std::unique_ptr<CDrawObj>(new CDrawPoly(*this));
    }

    void add_vertex(Point p);
    void drop_last_vertex();
    // The position becomes the bounding rectangle of the vertices.
    void recalc_bounds();
};

// Builds a hotspot from its stored text: the first word is the shape, the second the URL; the rest is
// split at blanks and commas, and the words that are numbers (read as the server reads them) are the
// coordinates. "Polygon" (letter case significant) takes them in pairs as vertices, "Ellipse" the
// first four as its box, any other word makes a rectangle of the first four. Missing numbers are 0.
std::unique_ptr<CDrawObj> hotspot_from_text(std::string_view text);

// The clipboard's form of a list of hotspots ("WWW ImageMap Editor"): only this editor reads it.
std::string serialize_hotspots(const std::vector<const CDrawObj*>& hotspots);
// Reads what serialize_hotspots wrote; nullopt for anything else (the data may come from any program).
std::optional<std::vector<std::unique_ptr<CDrawObj>>> deserialize_hotspots(std::string_view data);

} // namespace spotdraw
