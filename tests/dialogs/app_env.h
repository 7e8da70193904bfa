#pragma once
// The one QApplication of this test binary, and a helper that answers the
// modal dialog a call is about to open.

#include <QDialog>
#include <functional>

namespace quorlin::test {

// Runs `answer` on the active modal dialog once the event loop of the call
// that opens it is running. Should no dialog appear, the test fails and every
// open dialog is rejected so the call returns.
void when_modal(std::function<void(QDialog&)> answer);

}  // namespace quorlin::test
