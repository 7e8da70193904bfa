#pragma once
// What the main window shows and holds, apart from its widgets: the last
// scan's results per tab, the list shown with its ticks, and whether a scan or
// an action is under way. The list is a Qt model, so that a view draws only
// the rows on screen however long it is.

#include <QAbstractListModel>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/package_rules.h"
#include "core/records.h"
#include "ui/tabs.h"

namespace quorlin::ui {

// A setting or a record's value as the user reads it: text as it is,
// True/False, None, anything else as JSON.
std::string json_text(const nlohmann::ordered_json& value);

class WindowModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Activity { Idle, Scanning, Acting };
    // A row is a scanned item, a cleanup folder left alone, or the message of an empty list.
    enum class RowKind { Item, LeftAlone, Message };
    enum Role {
        KindRole = Qt::UserRole + 1,  // RowKind as int
        DescriptionRole,              // QString
        NoteRole,                     // QString: why an item is left out of Select all; empty if it is not
        NoteNameRole,                 // QString: "item_turned_off", "item_not_upgradable" or empty
        LeftOutRole,                  // bool
        ButtonsRole,                  // QStringList: the card's buttons by name ("preview"; "skip", "ignore")
        ButtonTextsRole,              // QStringList: their labels, in the same order
        ButtonsEnabledRole,           // bool: off while a scan or an action runs
        ErrorRole,                    // QString: "Error: ..." for an item whose card cannot be made
        ItemRole,                     // ScanItem
    };

    explicit WindowModel(QObject* parent = nullptr);

    // --- The last scan

    void set_results(const ScanResults& results);
    // One tab's list and failure from a scan of that tab alone; the others stay.
    void set_list(Tab tab, std::vector<ScanItem> items, std::optional<std::string> failure);
    const std::vector<ScanItem>& items(Tab tab) const { return lists_[index_of(tab)]; }
    // Why lists are empty, from the last scan that completed: by tab name.
    const std::map<std::string, std::string>& failures() const { return failures_; }
    // Cleanup folders the last scan found and does not offer (links).
    const std::vector<LeftAloneFolder>& left_alone() const { return left_alone_; }
    // Takes an item that an action has dealt with off its tab's list; the list
    // shown is redrawn only when shown again.
    void remove(Tab tab, const ScanItem& item);
    // The counter's figure: what Windows itself keeps from starting is not counted.
    int counted(Tab tab) const;

    // --- Programs the user leaves alone

    // Programs found that the rules leave alone are kept out of the list; a
    // change of rules shows the list again with its ticks.
    void set_package_rules(PackageRules rules);
    const PackageRules& package_rules() const { return package_rules_; }
    // How many the last scan found that are left alone.
    int programs_left_alone() const { return left_alone_programs_; }

    // --- The list shown

    // Any name is taken: one that is not a tab leaves the list shown as it is.
    void show_tab(const std::string& tab_name);
    // Shows `items` as the current tab's list, none ticked.
    void show_items(std::vector<ScanItem> items);
    const std::string& current_tab_name() const { return current_name_; }
    std::optional<Tab> current_tab() const { return tab_named(current_name_); }
    const std::vector<ScanItem>& shown() const { return shown_; }
    RowKind kind(int row) const;

    bool ticked(int row) const;
    void set_ticked(int row, bool on);
    // Ticks every item but those left out, or clears all ticks.
    void tick_all(bool on);
    int ticked_count() const { return ticked_count_; }
    std::vector<ScanItem> ticked_items() const;

    // --- Work under way

    Activity activity() const { return activity_; }
    void set_activity(Activity activity);
    bool busy() const { return activity_ != Activity::Idle; }

    // The texts of every row again, in the language now loaded.
    void retranslate();

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void ticks_changed();

private:
    // What a row of a shown item says, made when the list is shown.
    struct ItemTexts {
        QString name;
        QString description;
        QString error;  // the card could not be made: its reason
        enum class Note { None, TurnedOff, NotUpgradable } note = Note::None;
    };
    void rebuild_rows();
    QVariant item_data(int row, int role) const;
    QVariant left_alone_data(int index, int role) const;
    // Fills the programs' list from all found, leaving out what the rules leave alone.
    void offer_programs();
    // Takes `found` as all the programs found, then fills the list from them.
    void offer_programs(const std::vector<ScanItem>& found);
    // Shows `items` in place of the list shown; ticked items that stay keep their ticks.
    void reshow(std::vector<ScanItem> items);
    int left_alone_rows() const;
    QVariant message_data(int role) const;
    QString note_text(int row) const;
    bool left_out(int row) const { return texts_[static_cast<std::size_t>(row)].note != ItemTexts::Note::None; }
    int message_rows() const { return shown_.empty() ? 1 : 0; }

    std::array<std::vector<ScanItem>, kTabCount> lists_;
    std::vector<ProgramUpdate> all_programs_;  // as the scan found them, none left out
    PackageRules package_rules_;
    int left_alone_programs_ = 0;
    std::array<bool, kTabCount> scanned_{};  // a scan has filled the tab's list
    std::map<std::string, std::string> failures_;
    std::vector<LeftAloneFolder> left_alone_;

    std::string current_name_ = "programs";
    std::optional<Tab> shown_tab_ = Tab::Programs;  // whose list is shown
    std::vector<ScanItem> shown_;
    std::vector<ItemTexts> texts_;
    std::vector<char> ticked_;
    int ticked_count_ = 0;
    Activity activity_ = Activity::Idle;
};

}  // namespace quorlin::ui
