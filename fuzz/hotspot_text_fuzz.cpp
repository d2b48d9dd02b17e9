// hotspot_text_fuzz.cpp -- libFuzzer target: a stored hotspot text as the editor reads it, with its
// handles, hit tests and stored form; and the same bytes as clipboard data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drawobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto hotspot = spotdraw::hotspot_from_text(text.substr(0, 4095));
    std::string stored = hotspot->registry_text();
    // What the editor writes it reads back alike (it saves no hotspot without a URL).
    auto again = spotdraw::hotspot_from_text(stored);
    if (!hotspot->url.empty() && again->registry_text() != stored) __builtin_trap();
    spotdraw::Rect box = hotspot->position.normalised();
    volatile bool hit = hotspot->intersects(spotdraw::pixel_rect({box.left, box.top}));
    hit = hotspot->intersects({box.left - 3, box.top - 3, box.left + 40, box.top + 40});
    for (int n = 0; n <= hotspot->handle_count() + 1 && n < 200; ++n)
        hit = hotspot->hit_test(hotspot->handle(n), true) != 0;
    hotspot->move_handle_to(1, {box.right, box.bottom});
    hotspot->move_to(hotspot->position.offset(7, -7));
    (void)hit;
    auto pasted = spotdraw::deserialize_hotspots(text);
    if (pasted)
        for (auto& h : *pasted)
            stored = h->registry_text();
    return 0;
}
