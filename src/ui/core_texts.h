#pragma once
// Texts the core writes in English (a failed scan's reason, a restore's
// reason, why a program cannot be upgraded, a backup set's description) as
// the window shows them: a text it knows in the user's language, with any
// part it quotes (an identifier, an exit code, the system's own message) kept
// as it is; any other text (the system's own words) unchanged. The log and
// the command line keep the English.

#include <QString>
#include <initializer_list>
#include <string>
#include <utility>

namespace quorlin::ui {

QString user_text(const std::string& english);

// A catalogue text with its {name} placeholders filled in, in one pass: a
// value that holds a placeholder's name (a folder called "{size}") stays as it is.
QString filled(const std::string& key, const std::string& english,
               std::initializer_list<std::pair<const char*, QString>> values);

}  // namespace quorlin::ui
