// prompter.h -- how the editor's logic asks the user: message boxes and the map-name dialog.
//
// The windows answer through message boxes captioned "Portico Image Map Editor"; tests answer and
// record the questions themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace spotdraw {

enum class Icon { stop, exclamation, question, warning, information };
enum class Buttons { ok, yes_no, yes_no_cancel };
enum class Answer { ok, yes, no, cancel };

// The three modes of the map-name dialog.
enum class NameMode { open, new_name, remove };

class Prompter {
  public:
    virtual ~Prompter() = default;
    virtual Answer message(std::string_view text, Icon icon, Buttons buttons = Buttons::ok) = 0;
    // The map-name dialog: the name chosen, or nullopt when it was cancelled.
    virtual std::optional<std::string> map_name(NameMode mode) = 0;
};

} // namespace spotdraw
