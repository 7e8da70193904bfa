#pragma once
// Texts the core writes in English (a failed scan's reason, a restore's
// reason, why a program cannot be upgraded, a backup set's description) as
// the window shows them: a text it knows in the user's language, with any
// part it quotes (an identifier, an exit code, the system's own message) kept
// as it is; any other text (the system's own words) unchanged. The log and
// the command line keep the English.

#include <QString>
#include <string>

namespace quorlin::ui {

QString user_text(const std::string& english);

}  // namespace quorlin::ui
