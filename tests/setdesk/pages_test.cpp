// pages_test.cpp -- the General, Mapping, Indexing, Logging and CGI pages driven through their widgets
// on a registry seeded from the shipped seed; every check reads the registry file back.
#include "exceptions.h"
#include "mapping.h"
#include "setdesk_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

using namespace setdesk;
using namespace setdesk::test;
namespace ui = portico::ui;

namespace {

// A page's values in their read and write order, and a field (with its value) whose edit marks the
// page modified.
struct PageValues {
    // Sheet index handed to activate() and compared with active_index().
    int page;
    // Registry key, as TestRegistry takes it, under which the page's names are stored.
    const char* key;
    // The page's values in the order the page reads them and also writes them; both order tests
    // compare positions against this list.
    std::vector<std::string> names;
    // Object name of a QLineEdit on the page; appending to its text marks the page modified.
    const char* field;
    // Registry value written from that field, whose stored data must equal the edited text after
    // apply.
    const char* field_value;
};

// The Mapping page has no row because its maps are checked by the mapping tests below.
const PageValues page_values[] = {
    {GENERAL,
     "",
     {"ServerAdmin", "ServerRoot", "ServerName", "ServiceMode", "TCP Port", "RecvTimeout", "SendTimeout"},
     "server_admin",
     "ServerAdmin"},
    {INDEXING,
     "DirIndex",
     {"IndexDoc", "ReadmeName", "HeadingName", "DescriptionName", "BlankIcon", "DefaultIcon", "SubDirIcon",
      "ParDirIcon", "EnableIndexing", "FancyIndexing", "IconsAreLinks", "ExtractHTML", "DisplayContentType"},
     "index_doc",
     "IndexDoc"},
    {LOGGING,
     "Logs",
     {"ErrorLog", "ServerLog", "TransferLog", "LogDir", "DNSRevLookup", "TraceFlags"},
     "log_dir",
     "LogDir"},
    {CGI,
     "CGI",
     {"ConsExecName", "ConsExecOption", "ConsExecOptionDebug", "ConsExecTemplate", "ConsInitTemplate",
      "ConsQuietCmd", "ShellExecName", "ShellExecTemplate", "WinExecTemplate", "NCSAExtraHeaders"},
     "cons_quiet_cmd",
     "ConsQuietCmd"},
};

// Strings compared as QString, so that a failure shows both texts.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Column 0 and column 1 joined by a tab, in list order, so the rows can be compared with registry
// values formatted the same way.
QStringList row_texts(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0) + "\t" + list->topLevelItem(i)->text(1);
    return rows;
}

// Name column of the first selected item, or a null QString when nothing is selected, which
// compares equal to an empty expectation.
QString selected_name(QTreeWidget* list) {
    auto items = list->selectedItems();
    return items.isEmpty() ? QString() : items.front()->text(0);
}

} // namespace

// Qt Test runs each private slot as one test function. Every slot builds its own TestRegistry and
// SheetUnderTest, and the checks read values back from the registry or inspect widgets found by
// object name.
class SetdeskPages : public QObject {
    Q_OBJECT
  private slots:
    void each_page_reads_its_values_in_order() {
        // With the values from i on missing, the page's first failed read names value i: the values
        // before it were read, so the page reads them in exactly this order. The sheet stays open.
        for (const PageValues& page : page_values) {
            TestRegistry registry;
            // i-- > 0 walks i from the last index down to 0 without unsigned wrap. The removals
            // pile up in the one registry, so in round i the values from i to the end are all
            // missing.
            for (size_t i = page.names.size(); i-- > 0;) {
                registry.remove_value(page.key, page.names[i]);
                // A new sheet in each round reads the registry as it now stands.
                SheetUnderTest s;
                s.activate(page.page);
                QCOMPARE(s.sheet->active_index(), page.page);
                QVERIFY(!s.boxes.shown.empty());
                // front() is the box raised by the first failed read, while back() is the one
                // checked for icon and caption.
                QCOMPARE(q(s.boxes.shown.front().text),
                         q("Failed to read value " + page.names[i] + ", code = 2"));
                QVERIFY(s.boxes.shown.back().icon == ui::Icon::Warning);
                QCOMPARE(s.boxes.shown.back().caption, std::string("Portico Server Admin"));
                QVERIFY(s.sheet->isVisible());
            }
        }
    }

    // The page's values are captured from the seed and then removed after the page has read them.
    // apply_now must then write every one of them again, in list order and with the seeded type.
    // Only the edited field's data differs from the seed.
    void each_page_writes_its_values_back_in_order_and_type() {
        for (const PageValues& page : page_values) {
            TestRegistry registry;
            std::vector<TestRegistry::Value> seeded;
            for (const auto& name : page.names)
                seeded.push_back(*registry.value(page.key, name));
            SheetUnderTest s;
            QVERIFY(s.activate(page.page));
            // Written afresh, the values take their places in the order they are written.
            for (const auto& name : page.names)
                registry.remove_value(page.key, name);
            auto* field = s.find<QLineEdit>(page.field);
            // Appending "x" makes the text sure to differ from the seeded one, so the edit counts
            // as a change.
            const QString edited = field->text() + "x";
            type_into(field, edited);
            QVERIFY(s.sheet->apply_button()->isEnabled());
            QVERIFY(s.sheet->apply_now());
            // No message box means the write reported no failure.
            QVERIFY(s.boxes.shown.empty());

            // Filtering keeps only the page's own names, so other values under the same key do not
            // shift the positions compared below.
            std::vector<TestRegistry::Value> written;
            for (const auto& v : registry.values(page.key))
                if (std::find(page.names.begin(), page.names.end(), v.name) != page.names.end())
                    written.push_back(v);
            QCOMPARE(written.size(), seeded.size());
            for (size_t i = 0; i < seeded.size(); ++i) {
                QCOMPARE(q(written[i].name), q(seeded[i].name));
                QCOMPARE(written[i].type, seeded[i].type); // strings REG_SZ, numbers 4-byte REG_BINARY
                if (written[i].name == page.field_value)
                    QCOMPARE(q(written[i].data), edited);
                else
                    QCOMPARE(q(written[i].data), q(seeded[i].data));
            }
            // A successful apply disables Apply again, turns Cancel into Close and sets the
            // application's config_changed flag.
            QVERIFY(!s.sheet->apply_button()->isEnabled());
            QVERIFY(s.sheet->cancel_is_close());
            QVERIFY(s.app.config_changed);
        }
    }

    void an_unmodified_page_writes_nothing() {
        TestRegistry registry;
        registry.remove_value("", "TempDir");
        SheetUnderTest s;
        // Every page is visited and each activation must succeed, but none is edited.
        for (int page : {GENERAL, MAPPING, INDEXING, LOGGING, CGI})
            QVERIFY(s.activate(page));
        // These values change behind the sheet's back. A page that wrote its stale values on apply
        // would overwrite them, so both must survive unchanged.
        registry.set_string("", "ServerRoot", "/elsewhere");
        registry.set_number("Logs", "TraceFlags", 0x0F);
        QVERIFY(s.sheet->apply_now());
        QCOMPARE(registry.string("", "ServerRoot"), std::string("/elsewhere"));
        QCOMPARE(registry.number("Logs", "TraceFlags"), std::optional<uint32_t>(0x0F));
    }

    void general_validation_tells_the_last_failing_test_and_selects_its_field() {
        struct Case {
            const char *port, *recv, *send;
            std::string message;
            const char* focus;
        };
        // The cases show the checks run in the order port, receive timeout, send timeout, and only
        // the last failure is told. For example, "0","0","0" fails all three and only the
        // send-timeout message appears. The two passing cases pin the accepted ranges: port 80 to
        // 65535, receive 10 to 600, send 2 to 100. 4294967295 parses and fails as a port, while
        // 4294967296, "8o" and an empty field give the positive-integer message.
        const Case cases[] = {
            {"79", "30", "10", "Port number below 80 is probably wrong.", "port"},
            {"65536", "30", "10", "Port number must be less than 65536.", "port"},
            {"80", "9", "10", "Receive timeout below 10 sec. is not a good idea.", "recv_timeout"},
            {"80", "30", "1", "Send timeout below 2 sec. is not a good idea.", "send_timeout"},
            {"80", "601", "10", "Receive timeout over 600 sec. is not a good idea.", "recv_timeout"},
            {"80", "30", "101", "Send timeout over 100 sec. is not a good idea.", "send_timeout"},
            {"79", "5", "10", "Receive timeout below 10 sec. is not a good idea.", "recv_timeout"},
            {"0", "0", "0", "Send timeout below 2 sec. is not a good idea.", "send_timeout"},
            {"65536", "700", "101", "Send timeout over 100 sec. is not a good idea.", "send_timeout"},
            {"4294967295", "5", "50", "Receive timeout below 10 sec. is not a good idea.", "recv_timeout"},
            {"8o", "30", "10", "Please enter a positive integer.", "port"},
            {"80", "", "10", "Please enter a positive integer.", "recv_timeout"},
            {"4294967296", "30", "10", "Please enter a positive integer.", "port"},
            {"80", "10", "2", "", nullptr},
            {"65535", "600", "100", "", nullptr},
        };
        // One registry serves all cases, but each case gets a new sheet, so text typed in one case
        // does not carry into the next.
        TestRegistry registry;
        for (const Case& c : cases) {
            SheetUnderTest s;
            type_into(s.find<QLineEdit>("port"), c.port);
            type_into(s.find<QLineEdit>("recv_timeout"), c.recv);
            type_into(s.find<QLineEdit>("send_timeout"), c.send);
            // Leaving General runs its validation; false means the sheet stayed on General.
            const bool left = s.activate(MAPPING);
            if (!c.focus) {
                QVERIFY(left);
                QVERIFY(s.boxes.shown.empty());
                continue;
            }
            QVERIFY(!left);
            QCOMPARE(s.sheet->active_index(), int(GENERAL));
            // Exactly one box is shown even when several fields fail.
            QCOMPARE(s.boxes.shown.size(), size_t(1));
            QCOMPARE(q(s.boxes.last_text()), q(c.message));
            QVERIFY(s.boxes.shown.back().icon == ui::Icon::Exclamation);
            auto* field = s.find<QLineEdit>(c.focus);
            // QTRY_COMPARE retries while processing events, so a focus change that lands after the
            // box is closed is still seen.
            QTRY_COMPARE(QApplication::focusWidget(), field);
            // The failing field's whole text is selected, ready to be typed over.
            QCOMPARE(field->selectedText(), field->text());
            // Apply Now and OK refuse as well, and nothing is written.
            QVERIFY(!s.sheet->apply_now());
            QVERIFY(!s.sheet->press_ok());
            QVERIFY(s.sheet->isVisible());
            // TCP Port still holds its seeded 80, so neither the refused Apply Now nor the refused
            // OK wrote anything.
            QCOMPARE(registry.number("", "TCP Port"), std::optional<uint32_t>(80));
        }
    }

    // ServiceMode 2 selects the third of the three entries. A mode with no entry, 7, leaves
    // currentIndex at -1. Applying another edit then writes 7 back as it was while still saving
    // the edit.
    void general_run_mode_list_is_enabled_and_keeps_a_mode_it_has_no_entry_for() {
        TestRegistry registry;
        registry.set_number("", "ServiceMode", 2);
        {
            SheetUnderTest s;
            auto* mode = s.find<QComboBox>("run_mode");
            QVERIFY(mode->isEnabled());
            QCOMPARE(mode->currentText(), QString("System service (hidden)"));
            QCOMPARE(mode->count(), 3);
            QCOMPARE(mode->itemText(0), QString("Desktop application"));
            QCOMPARE(mode->itemText(1), QString("System service (show icon)"));
            // Only the presence of some text in vendor_info is checked, not its content.
            QVERIFY(!s.find<QLabel>("vendor_info")->text().isEmpty());
        }
        registry.set_number("", "ServiceMode", 7);
        SheetUnderTest s;
        QCOMPARE(s.find<QComboBox>("run_mode")->currentIndex(), -1);
        type_into(s.find<QLineEdit>("server_name"), "www.example.org");
        QVERIFY(s.sheet->apply_now());
        QCOMPARE(registry.number("", "ServiceMode"), std::optional<uint32_t>(7));
        QCOMPARE(registry.string("", "ServerName"), std::string("www.example.org"));
    }

    // RedirMap gets one value so that this map has a row. For every selector, the button caption
    // and both column headers match map_selectors[i], switching maps clears the name and data
    // fields, and the row count equals the number of values under that sub-key.
    void mapping_every_selector_loads_its_map_with_its_captions() {
        TestRegistry registry;
        registry.set_string("RedirMap", "/old.html", "http://example.org/new.html");
        SheetUnderTest s;
        QVERIFY(s.activate(MAPPING));
        auto* list = s.find<QTreeWidget>("map_list");
        for (int i = 0; i < map_count; ++i) {
            auto* button = s.find<QRadioButton>(qPrintable(QString("selector_%1").arg(i)));
            QCOMPARE(button->text(), QString(map_selectors[i].button));
            button->click();
            QVERIFY(button->isChecked());
            QCOMPARE(list->headerItem()->text(0), QString(map_selectors[i].name_caption));
            QCOMPARE(list->headerItem()->text(1), QString(map_selectors[i].data_caption));
            // Only checks that the sheet has at least one QLabel child.
            QVERIFY(s.sheet->findChild<QLabel*>() != nullptr);
            QCOMPARE(s.find<QLineEdit>("map_name")->text(), QString());
            QCOMPARE(s.find<QLineEdit>("map_data")->text(), QString());
            QCOMPARE(list->topLevelItemCount(), int(registry.values(map_selectors[i].sub_key).size()));
        }
        // Loading every map raised no message box.
        QVERIFY(s.boxes.shown.empty());

        // Content types: the unnamed value is listed first as " <default>"; rows sorted.
        s.find<QRadioButton>("selector_5")->click();
        QStringList rows = row_texts(list);
        QCOMPARE(rows.front(), QString(" <default>\ttext/plain"));
        QStringList sorted = rows;
        // Sorting a copy case-insensitively and comparing it with the shown order proves the list
        // is already in that order. The leading space of " <default>" lets that row come first and
        // still be sorted.
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        QCOMPARE(rows, sorted);

        // Documents: the root row changes the captions and cannot be deleted.
        s.find<QRadioButton>("selector_0")->click();
        // Selecting a row copies its name and data into the fields; in the seed the root "/" maps
        // to htdocs.
        list->topLevelItem(0)->setSelected(true);
        QCOMPARE(s.find<QLineEdit>("map_name")->text(), QString("/"));
        QCOMPARE(s.find<QLineEdit>("map_data")->text(), QString("htdocs"));
        QCOMPARE(list->headerItem()->text(0), QString("Document URL Root"));
        QCOMPARE(list->headerItem()->text(1), QString("Directory (full or server-relative)"));
        QVERIFY(!s.find<QPushButton>("map_delete")->isEnabled());
        QVERIFY(s.find<QPushButton>("map_replace")->isEnabled());
        // Add is off because the name in the field already exists in the list.
        QVERIFY(!s.find<QPushButton>("map_add")->isEnabled());
    }

    // Typing into map_name selects the row whose name matches the text with letter case ignored,
    // never a prefix. Add needs a new name with data, Replace needs an existing name with data,
    // and Delete needs only an existing name. The "/cgi-bin/" case selecting a row shows the seed
    // holds that name beside the "/cgi-bin" added here.
    void mapping_typed_name_selects_only_a_row_of_exactly_that_name() {
        TestRegistry registry;
        registry.set_string("ShellExeMap", "/cgi-bin", "scripts");
        SheetUnderTest s;
        QVERIFY(s.activate(MAPPING));
        s.find<QRadioButton>("selector_3")->click();
        auto* list = s.find<QTreeWidget>("map_list");
        auto* name = s.find<QLineEdit>("map_name");
        auto* data = s.find<QLineEdit>("map_data");
        auto* add = s.find<QPushButton>("map_add");
        auto* replace = s.find<QPushButton>("map_replace");
        auto* remove = s.find<QPushButton>("map_delete");
        struct Case {
            QString typed, data;
            QString selected;
            bool add, replace, remove;
        };
        const Case cases[] = {
            {"/cgi", "x", "", true, false, false},
            {"/cgi-bin", "x", "/cgi-bin", false, true, true},
            {"/CGI-BIN", "x", "/cgi-bin", false, true, true},
            {"/cgi-bin/", "x", "/cgi-bin/", false, true, true},
            {"/cgi-bin/x", "x", "", true, false, false},
            {"/cgi-bin", "", "/cgi-bin", false, false, true},
            {"/new", "", "", false, false, false},
            {"", "x", "", false, false, false},
        };
        // Data is set before the name, so the button states checked are those that follow the name
        // change with this data in place.
        for (const Case& c : cases) {
            type_into(data, c.data);
            type_into(name, c.typed);
            QCOMPARE(selected_name(list), c.selected);
            QCOMPARE(add->isEnabled(), c.add);
            QCOMPARE(replace->isEnabled(), c.replace);
            QCOMPARE(remove->isEnabled(), c.remove);
        }
    }

    // On the content-type map the test replaces the default row's data, deletes html, adds md and
    // replaces txt under the typed name TXT. Apply must then leave the TypeMap key holding exactly
    // the listed rows, in list order, with all other values gone.
    void mapping_edits_hold_the_selector_and_apply_rewrites_the_whole_key() {
        TestRegistry registry;
        SheetUnderTest s;
        QVERIFY(s.activate(MAPPING));
        s.find<QRadioButton>("selector_5")->click();
        auto* list = s.find<QTreeWidget>("map_list");
        auto* name = s.find<QLineEdit>("map_name");
        auto* data = s.find<QLineEdit>("map_data");

        // The default value: its name cannot be changed nor the row deleted, its data replaced.
        list->topLevelItem(0)->setSelected(true);
        QCOMPARE(name->text(), QString(" <default>"));
        QVERIFY(!name->isEnabled());
        QVERIFY(!s.find<QPushButton>("map_delete")->isEnabled());
        type_into(data, "application/octet-stream");
        s.find<QPushButton>("map_replace")->click();
        // After Replace, both fields are cleared and the name field is enabled again.
        QVERIFY(name->isEnabled());
        QCOMPARE(name->text(), QString());
        QCOMPARE(data->text(), QString());

        // While the list has changes, no other map can be chosen.
        for (int i = 0; i < map_count; ++i)
            QVERIFY(!s.find<QRadioButton>(qPrintable(QString("selector_%1").arg(i)))->isEnabled());
        // The Replace on the default row alone marks the sheet modified.
        QVERIFY(s.sheet->apply_button()->isEnabled());

        type_into(name, "html");
        s.find<QPushButton>("map_delete")->click();
        type_into(name, "md");
        type_into(data, "text/markdown");
        s.find<QPushButton>("map_add")->click();
        // "TXT" selects the existing txt row, ignoring case, so Replace changes its data. The row,
        // and the stored value since stored equals rows, then carry the name "TXT", yet the
        // registry lookup by "txt" still finds it.
        type_into(name, "TXT");
        type_into(data, "text/x-plain");
        s.find<QPushButton>("map_replace")->click();
        const QStringList rows = row_texts(list);

        // Written straight to the key after the edits; apply rewrites the key from the list, so
        // this value must disappear.
        registry.set_string("TypeMap", "stray", "written by someone else");
        const bool applied = s.sheet->apply_now();
        // Compared before the result, so that a failed apply shows its message text in the failure
        // report.
        QCOMPARE(q(s.boxes.last_text()), QString());
        QVERIFY(applied);
        for (int i = 0; i < map_count; ++i)
            QVERIFY(s.find<QRadioButton>(qPrintable(QString("selector_%1").arg(i)))->isEnabled());

        // The key holds exactly the list, in its order, the default row as the unnamed value.
        QStringList stored;
        for (const auto& v : registry.values("TypeMap")) {
            // Every map value is stored as REG_SZ.
            QCOMPARE(v.type, uint32_t(reg::REG_SZ));
            stored << QString::fromStdString((v.name.empty() ? " <default>" : v.name) + "\t" + v.data);
        }
        QCOMPARE(stored, rows);
        QCOMPARE(registry.string("TypeMap", ""), std::string("application/octet-stream"));
        QCOMPARE(registry.string("TypeMap", "md"), std::string("text/markdown"));
        QCOMPARE(registry.string("TypeMap", "txt"), std::string("text/x-plain"));
        QVERIFY(!registry.value("TypeMap", "html"));
        QVERIFY(!registry.value("TypeMap", "stray"));
        QVERIFY(rows.contains("TXT\ttext/x-plain"));
    }

    // With RedirMap's key removed, choosing its selector reports the failed open with code 2. A
    // row added afterwards is still written by apply, which creates the key.
    void mapping_a_missing_map_is_created_by_apply() {
        TestRegistry registry;
        registry.remove_key("RedirMap");
        SheetUnderTest s;
        QVERIFY(s.activate(MAPPING));
        s.find<QRadioButton>("selector_1")->click();
        QCOMPARE(q(s.boxes.last_text()), q(std::string("Failed to open key RedirMap, code = 2")));
        type_into(s.find<QLineEdit>("map_name"), "/old");
        type_into(s.find<QLineEdit>("map_data"), "/new");
        s.find<QPushButton>("map_add")->click();
        QVERIFY(s.sheet->apply_now());
        QCOMPARE(registry.string("RedirMap", "/old"), std::string("/new"));
    }

    // IconsAreLinks and DisplayContentType are set to 1 so that all three dependants start checked
    // and enabled. Unchecking Fancy clears and disables the dependants and the extended text
    // fields but leaves index_doc alone. Checking Fancy again lets extract_html be checked.
    // Unchecking Enable clears and disables Fancy and clears the dependants, and apply stores 0
    // for all five switches.
    void indexing_switches_force_their_dependants_off() {
        TestRegistry registry;
        registry.set_number("DirIndex", "IconsAreLinks", 1);
        registry.set_number("DirIndex", "DisplayContentType", 1);
        SheetUnderTest s;
        QVERIFY(s.activate(INDEXING));
        auto* enable = s.find<QCheckBox>("enable_indexing");
        auto* fancy = s.find<QCheckBox>("fancy_indexing");
        const char* dependants[] = {"icons_are_links", "extract_html", "display_content_type"};
        const char* extended_fields[] = {"heading_name", "readme_name",  "description_name", "default_icon",
                                         "par_dir_icon", "sub_dir_icon", "blank_icon"};
        for (const char* d : dependants)
            QVERIFY(s.find<QCheckBox>(d)->isChecked() && s.find<QCheckBox>(d)->isEnabled());

        fancy->click();
        for (const char* d : dependants)
            QVERIFY(!s.find<QCheckBox>(d)->isChecked() && !s.find<QCheckBox>(d)->isEnabled());
        for (const char* f : extended_fields)
            QVERIFY(!s.find<QLineEdit>(f)->isEnabled());
        QVERIFY(s.find<QLineEdit>("index_doc")->isEnabled());
        fancy->click();
        s.find<QCheckBox>("extract_html")->click();
        QVERIFY(s.find<QCheckBox>("extract_html")->isChecked());

        enable->click();
        QVERIFY(!fancy->isChecked());
        QVERIFY(!fancy->isEnabled());
        for (const char* d : dependants)
            QVERIFY(!s.find<QCheckBox>(d)->isChecked());
        QVERIFY(s.sheet->apply_now());
        for (const char* name :
             {"EnableIndexing", "FancyIndexing", "IconsAreLinks", "ExtractHTML", "DisplayContentType"})
            QCOMPARE(registry.number("DirIndex", name), std::optional<uint32_t>(0));
    }

    // Adding b* and a* to the seeded patterns, then deleting the seeded "#*", leaves three rows.
    // Apply stores them renumbered in sorted order.
    void indexing_ignore_patterns_are_stored_renumbered_in_sorted_order() {
        TestRegistry registry;
        SheetUnderTest s;
        QVERIFY(s.activate(INDEXING));
        auto* list = s.find<QListWidget>("ignore_list");
        auto* pattern = s.find<QLineEdit>("ignore_pattern");
        auto* add = s.find<QPushButton>("ignore_add");
        auto* remove = s.find<QPushButton>("ignore_delete");
        // With the pattern field empty, neither Add nor Delete is enabled.
        QVERIFY(!add->isEnabled() && !remove->isEnabled());
        for (const char* p : {"b*", "a*"}) {
            type_into(pattern, p);
            QVERIFY(add->isEnabled());
            add->click();
        }
        // Typing selects the pattern that equals the text exactly, letter case included.
        type_into(pattern, "A*");
        // Unlike the Mapping page, "A*" does not select "a*": matching here keeps letter case.
        QCOMPARE(list->currentRow(), -1);
        QVERIFY(add->isEnabled());
        type_into(pattern, "a*");
        QCOMPARE(list->currentItem()->text(), QString("a*"));
        QVERIFY(!add->isEnabled() && remove->isEnabled());
        // "#*" is one of the seeded patterns, so Delete is enabled and removes it, bringing the
        // list from four rows to three.
        type_into(pattern, "#*");
        QVERIFY(remove->isEnabled());
        remove->click();
        QCOMPARE(list->count(), 3);
        QVERIFY(s.sheet->apply_now());
        const auto stored = registry.values("DirIndex\\Ignore");
        QCOMPARE(stored.size(), size_t(3));
        // Value names are four-digit numbers from 0001 in sorted pattern order; "*~" comes before
        // "a*" because '*' sorts before letters.
        const char* expected[][2] = {{"0001", "*~"}, {"0002", "a*"}, {"0003", "b*"}};
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(stored[i].name, std::string(expected[i][0]));
            QCOMPARE(stored[i].data, std::string(expected[i][1]));
        }
        // A successful apply empties the pattern field.
        QCOMPARE(pattern->text(), QString());
        // Selecting a pattern copies it into the field.
        list->setCurrentRow(2);
        QCOMPARE(pattern->text(), QString("b*"));
    }

    void logging_writes_only_the_bits_of_its_boxes() {
        TestRegistry registry;
        registry.set_number("Logs", "TraceFlags", 0x0F);
        {
            SheetUnderTest s;
            QVERIFY(s.activate(LOGGING));
            type_into(s.find<QLineEdit>("log_dir"), "/var/log/portico");
            QVERIFY(s.sheet->apply_now());
            // The low bits 0x0F have no boxes on this page, so its apply turns 0x0F into 0 even
            // though only LogDir was edited.
            QCOMPARE(registry.number("Logs", "TraceFlags"), std::optional<uint32_t>(0));
            QCOMPARE(registry.string("Logs", "LogDir"), std::string("/var/log/portico"));
        }
        // Sets bits with boxes (0x10, 0x200000) alongside bits without them (0x0F, 0x80000000).
        registry.set_number("Logs", "TraceFlags", 0x0F | 0x10 | 0x200000 | 0x80000000);
        SheetUnderTest s;
        QVERIFY(s.activate(LOGGING));
        QVERIFY(s.find<QCheckBox>("trace_10")->isChecked());
        QVERIFY(s.find<QCheckBox>("trace_200000")->isChecked());
        QVERIFY(!s.find<QCheckBox>("trace_20")->isChecked());
        s.find<QCheckBox>("trace_1000")->click();
        QVERIFY(s.sheet->apply_now());
        // 0x10 and 0x200000 survive through their checked boxes and 0x1000 comes from the click,
        // while 0x0F and 0x80000000 are dropped: 0x10 + 0x1000 + 0x200000 = 0x201010.
        QCOMPARE(registry.number("Logs", "TraceFlags"), std::optional<uint32_t>(0x10 | 0x1000 | 0x200000));

        s.find<QCheckBox>("dns_rev_lookup")->click();
        // Clear tracing unchecks every trace box, which counts as a modification even after the
        // DNS click.
        s.find<QPushButton>("clear_tracing")->click();
        QVERIFY(s.sheet->apply_button()->isEnabled());
        QVERIFY(s.sheet->apply_now());
        QCOMPARE(registry.number("Logs", "TraceFlags"), std::optional<uint32_t>(0));
        QCOMPARE(registry.number("Logs", "DNSRevLookup"), std::optional<uint32_t>(1));
    }

    // Activating Logging again re-reads DNSRevLookup from the registry while the box is untouched,
    // but a click not yet applied is kept over the registry's value.
    void logging_shows_reverse_lookups_switched_on_elsewhere() {
        TestRegistry registry;
        SheetUnderTest s;
        QVERIFY(s.activate(LOGGING));
        auto* dns = s.find<QCheckBox>("dns_rev_lookup");
        QVERIFY(!dns->isChecked());
        registry.set_number("Logs", "DNSRevLookup", 1); // as the Access Control page does
        QVERIFY(s.activate(GENERAL));
        QVERIFY(s.activate(LOGGING));
        QVERIFY(dns->isChecked());
        // A choice made here and not yet applied is not overturned.
        dns->click();
        QVERIFY(s.activate(GENERAL));
        QVERIFY(s.activate(LOGGING));
        QVERIFY(!dns->isChecked());
        QVERIFY(s.sheet->apply_now());
        QCOMPARE(registry.number("Logs", "DNSRevLookup"), std::optional<uint32_t>(0));
    }

    // Three values of the wrong kind: TCP Port as REG_DWORD, a 300-character ErrorLog and
    // NCSAExtraHeaders as REG_DWORD. The type mismatches are told with "(wrong data type)" and
    // code 0, and the long string with code 234. Each failure shows one warning box, three in all,
    // and the sheet stays open.
    void registry_values_of_the_wrong_kind_are_reported_and_the_sheet_stays_open() {
        TestRegistry registry;
        registry.set_number("", "TCP Port", 8080, reg::REG_DWORD);
        registry.set_string("Logs", "ErrorLog", std::string(300, 'e'));
        registry.set_number("CGI", "NCSAExtraHeaders", 1, reg::REG_DWORD);
        SheetUnderTest s;
        QCOMPARE(q(s.boxes.last_text()),
                 q(std::string("Failed to read value (wrong data type) TCP Port, code = 0")));
        QVERIFY(s.boxes.shown.back().icon == ui::Icon::Warning);
        // What was read before the failure is shown.
        QCOMPARE(s.find<QLineEdit>("server_root")->text(), QString("/srv/portico"));
        QVERIFY(s.activate(LOGGING));
        QCOMPARE(q(s.boxes.last_text()), q(std::string("Failed to read value ErrorLog, code = 234")));
        QVERIFY(s.activate(CGI));
        QCOMPARE(q(s.boxes.last_text()),
                 q(std::string("Failed to read value (wrong data type) NCSAExtraHeaders, code = 0")));
        QCOMPARE(s.boxes.shown.size(), size_t(3));
        QVERIFY(s.sheet->isVisible());
        // A page that could not be read still writes what the user gives it.
        type_into(s.find<QLineEdit>("error_log"), "errors.log");
        QVERIFY(s.activate(LOGGING));
        QVERIFY(s.sheet->apply_now());
        QCOMPARE(registry.string("Logs", "ErrorLog"), std::string("errors.log"));
    }

    // The CGI key is removed after the page has read it, so the write fails when opening the key.
    // OK returns false, shows the code-2 message and leaves the sheet visible.
    void a_write_that_fails_is_reported_and_the_sheet_stays_open() {
        TestRegistry registry;
        SheetUnderTest s;
        QVERIFY(s.activate(CGI));
        type_into(s.find<QLineEdit>("cons_exec_name"), "/bin/bash");
        registry.remove_key("CGI");
        QVERIFY(!s.sheet->press_ok());
        QCOMPARE(q(s.boxes.last_text()), q(std::string("Failed to open key CGI, code = 2")));
        QVERIFY(s.sheet->isVisible());
    }

    // PORTICO_HELP_COMMAND names a script that saves its first argument to opened.txt. Pressing
    // Help on the Access page must pass a local-file URL with the fragment accesscontrol, and the
    // page it points to must hold an id for every tab's caption.
    void help_opens_the_help_page_at_the_front_pages_section() {
        TestRegistry registry;
        const QString out = registry.dir("opened.txt");
        const QString browser = registry.dir("browser.sh");
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The argument is written to a .new file and then renamed, so opened.txt appears only with
        // its whole content and the wait below never reads half a URL.
        script.write(
            ("#!/bin/sh\nprintf '%s' \"$1\" > '" + out + ".new' && mv '" + out + ".new' '" + out + "'\n")
                .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PORTICO_HELP_COMMAND", browser.toLocal8Bit());
        SheetUnderTest s;
        QVERIFY(s.activate(ACCESS));
        s.sheet->help_button()->click();
        // Waits up to 20 seconds because the script runs as a separate process.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 20000);
        // Unset so that the variable does not reach the later test functions in this process.
        qunsetenv("PORTICO_HELP_COMMAND");
        QFile opened(out);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        const QUrl url(QString::fromUtf8(opened.readAll()));
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.fragment(), QString("accesscontrol"));
        QVERIFY(s.boxes.shown.empty());

        // The page has a section for every tab.
        QFile page(url.toLocalFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        for (int i = 0; i < s.sheet->page_count(); ++i) {
            // The id is the caption lower-cased with its spaces removed; for example, a caption
            // "Access Control" gives "accesscontrol".
            const QString id = s.sheet->page(i)->caption().toLower().remove(' ');
            QVERIFY2(html.contains("id=\"" + id + "\""), qPrintable(id));
        }
    }

    // The About entry is found by its full text, "&" mnemonic included. The pushed handler checks
    // the dialog's title and about_line label and then accepts it, so the box closes and the test
    // goes on.
    void the_window_menu_shows_the_about_box() {
        TestRegistry registry;
        SheetUnderTest s;
        QCOMPARE(s.sheet->windowTitle(), QString("Portico Server Admin"));
        QAction* about = nullptr;
        for (QAction* action : s.sheet->window_menu()->actions())
            if (action->text() == "&About Portico Server Admin...") about = action;
        QVERIFY(about);
        s.dialogs.handlers.push_back([](QDialog& box) {
            QCOMPARE(box.windowTitle(), QString("About Portico Server Admin"));
            QCOMPARE(box.findChild<QLabel*>("about_line")->text(), QString("Portico Server Admin (V1.0)"));
            box.accept();
        });
        about->trigger();
        // Exactly one dialog, about_box, was handled, and the sheet is still shown afterwards.
        QCOMPARE(s.dialogs.seen, std::vector<std::string>{"about_box"});
        QVERIFY(s.sheet->isVisible());
    }

    // Each of these three General fields accepts at most 254 characters.
    void text_fields_take_no_more_than_the_registry_reads_back() {
        TestRegistry registry;
        SheetUnderTest s;
        for (const char* name : {"server_root", "server_admin", "server_name"})
            QCOMPARE(s.find<QLineEdit>(name)->maxLength(), 254);
    }
};

int main(int argc, char** argv) {
    // The Application is constructed before the test object, so the sheets and widgets the slots
    // create have an application to live in.
    portico::ui::Application app(argc, argv);
    SetdeskPages test;
    // qExec runs every private slot of the test object and returns zero only when all of them
    // pass.
    return QTest::qExec(&test, argc, argv);
}

#include "pages_test.moc"
