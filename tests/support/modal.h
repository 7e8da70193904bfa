#pragma once
// Answers the modal boxes and dialogs a GUI test runs into. While it lives it
// looks at QApplication::activeModalWidget() from the GUI thread's event loop
// (also from the nested loop a modal box runs) and answers each modal widget
// with the next scripted answer. A modal that comes when the script is used up,
// or that an answer leaves open, is closed and recorded as unexpected, so a
// test never hangs on a box. Answers still queued at the end mean a modal that
// never came.

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

namespace quorlin::test {

struct ModalAnswer {
    QMessageBox::StandardButton button = QMessageBox::NoButton;  // a message box's button
    QString button_text;                                         // or any button by its text
    bool dismiss = false;                                        // or closed without a button
    std::function<void(QDialog&)> act;                           // or whatever the test does with it
    bool leave_open = false;                                     // or left to the test, which drives it

    static ModalAnswer press(QMessageBox::StandardButton button);
    static ModalAnswer press_text(const QString& text);
    static ModalAnswer close();
    // `act` looks at the dialog and closes it (a button, accept, reject).
    static ModalAnswer with(std::function<void(QDialog&)> act);
    // A window-modal dialog that the test goes on to drive through its widgets:
    // noted, left open and never answered again, while the boxes it opens are.
    static ModalAnswer keep_open();
};

struct SeenModal {
    QString class_name;  // "QMessageBox", a dialog's class
    QString title;
    QString text;  // a message box's text; empty otherwise
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool expected = true;
};

class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    explicit ModalAnswerer(QObject* parent = nullptr);
    ~ModalAnswerer() override;

    // Queues answers for the next modals, in order.
    void expect(const ModalAnswer& answer);
    void expect(std::initializer_list<ModalAnswer> answers);

    const std::vector<SeenModal>& seen() const { return seen_; }
    std::vector<SeenModal> unexpected() const;
    std::size_t pending() const { return answers_.size(); }
    void clear();

private:
    void poll();

    QTimer timer_;
    std::deque<ModalAnswer> answers_;
    std::vector<SeenModal> seen_;
    QPointer<QWidget> last_;
    std::vector<QPointer<QWidget>> kept_open_;
};

}  // namespace quorlin::test
