// mainframe.cpp -- the frame: menus, toolbar, status bar, the file and edit commands, the clipboard.
#include "mainframe.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "dialog.h"
#include "exceptions.h"
#include "help.h"
#include "mapnamedialog.h"
#include "messagebox.h"

namespace spotdraw {

namespace ui = portico::ui;

// ---- the prompter of the windows

Answer WindowPrompter::message(std::string_view text, Icon icon, Buttons buttons) {
    // Maps the editor's icons onto the message box's: stop becomes Error, question Question,
    // information Information, and both exclamation and warning fall through to Warning.
    ui::Icon box_icon = icon == Icon::stop          ? ui::Icon::Error
                        : icon == Icon::question    ? ui::Icon::Question
                        : icon == Icon::information ? ui::Icon::Information
                                                    : ui::Icon::Warning;
    // Only yes_no and yes_no_cancel pick other button sets; ok and any other value get a lone OK
    // button.
    ui::Buttons box_buttons = buttons == Buttons::yes_no          ? ui::Buttons::YesNo
                              : buttons == Buttons::yes_no_cancel ? ui::Buttons::YesNoCancel
                                                                  : ui::Buttons::Ok;
    // Yes, No and Cancel map one to one; Ok leaves the switch, so it ends at the final return
    // below.
    switch (ui::message_box(owner_, text, box_icon, box_buttons)) {
    case ui::Answer::Yes:
        return Answer::yes;
    case ui::Answer::No:
        return Answer::no;
    case ui::Answer::Cancel:
        return Answer::cancel;
    case ui::Answer::Ok:
        break;
    }
    // Reached for an Ok answer and for any answer the switch does not list, so an unexpected
    // answer reads as a plain OK.
    return Answer::ok;
}

// The dialog gets this prompter as well as the mode, so it can ask its own questions through the
// same message boxes. A rejected or closed dialog yields nullopt, which the File commands treat as
// cancelled.
std::optional<std::string> WindowPrompter::map_name(NameMode mode) {
    MapNameDialog dialog(mode, *this, owner_);
    if (ui::exec_modal(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.name();
}

// ---- toolbar pictures, drawn rather than shipped

namespace {

// Each toolbar picture is 16 by 16 on a transparent ground, with an antialiased black pen of width
// 1.2 already set. The draw callback then only sets brushes and draws shapes.
QIcon drawn_icon(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.2));
    draw(painter);
    return QIcon(pixmap);
}

} // namespace

// The view is created before anything that uses it. build_menus_and_toolbar must run before the
// first update_ui, because update_ui looks actions up by name and action() yields nullptr for
// names not yet registered.
CMainFrame::CMainFrame() {
    setObjectName("CMainFrame");
    view_ = new CSpotdrawView(doc_, this);
    setCentralWidget(view_);
    // Each document change redraws the view and refreshes the title and the enabled state of menu
    // items.
    doc_.update_views = [this] {
        view_->invalidate();
        update_ui();
    };

    url_pane_ = new QLabel(this);
    url_pane_->setObjectName("url_pane");
    position_pane_ = new QLabel(this);
    position_pane_->setObjectName("position_pane");
    position_pane_->setFixedWidth(100);
    statusBar()->addWidget(url_pane_, 1);
    statusBar()->addPermanentWidget(position_pane_);
    // The view reports the hotspot URL and the pointer position; the left pane stretches and the
    // position pane keeps its fixed 100 pixels.
    connect(view_, &CSpotdrawView::status_changed, this, [this](const QString& url, const QString& position) {
        url_pane_->setText(url);
        position_pane_->setText(position);
    });
    connect(view_, &CSpotdrawView::changed, this, &CMainFrame::update_ui);
    // Paste is enabled only while the clipboard holds CLIPBOARD_FORMAT. This is checked again at
    // every clipboard change, including the editor's own copies.
    auto clipboard_changed = [this] {
        const QMimeData* clip = QApplication::clipboard()->mimeData();
        paste_available_ = clip && clip->hasFormat(CLIPBOARD_FORMAT);
        update_ui();
    };
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, clipboard_changed);

    build_menus_and_toolbar();
    // dataChanged reports only later changes, so the clipboard as it stands at start-up is read
    // here once.
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    paste_available_ = clip && clip->hasFormat(CLIPBOARD_FORMAT);
    // The window icon is drawn at 32 by 32: a blue field with a yellow ellipse and rectangle. The
    // painter sits in its own block so it has finished before the pixmap becomes an icon.
    QPixmap icon(32, 32);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(2, 4, 28, 24, QColor(0x3b, 0x6e, 0xa5));
        painter.setPen(QPen(Qt::yellow, 2));
        painter.drawEllipse(6, 8, 12, 10);
        painter.drawRect(18, 14, 9, 10);
    }
    setWindowIcon(QIcon(icon));
    resize(720, 540);
    update_ui();
}

// The hook is cleared first, so a document change during teardown cannot call into the view that
// is about to be deleted.
CMainFrame::~CMainFrame() {
    // The view refers to the document: it goes first, while the document still stands.
    doc_.update_views = nullptr;
    delete view_;
}

// Each action is parented to the frame, which deletes it along with itself. Its name serves both
// as its object name and as its key in actions_. A repeated name replaces the map entry, while the
// earlier action stays alive. An empty shortcut leaves the action with none.
QAction* CMainFrame::add_action(const std::string& name, const QString& text, const QKeySequence& shortcut) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromStdString(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    actions_[name] = action;
    return action;
}

// Unknown names give nullptr. update_ui dereferences its results unchecked, so every name it uses
// must be registered in build_menus_and_toolbar.
QAction* CMainFrame::action(const std::string& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::build_menus_and_toolbar() {
    QStyle* style = this->style();
    // Wraps a command so that it runs under ui::guard, then update_ui refreshes the enabled states
    // from whatever the command changed.
    auto run = [this](const std::function<void()>& command) {
        return [this, command] {
            ui::guard(command);
            update_ui();
        };
    };

    // File
    QMenu* file = menuBar()->addMenu("&File");
    QAction* file_new = add_action("file_new", "&New", QKeySequence("Ctrl+N"));
    file_new->setIcon(style->standardIcon(QStyle::SP_FileIcon));
    // If save_modified returns false, the current map stays untouched. after_document_replaced
    // then resets the editor again and redraws.
    connect(file_new, &QAction::triggered, this, run([this] {
                if (!doc_.save_modified(prompter_)) return;
                view_->editor().reset(); // before the hotspots it points to go
                doc_.clear();
                after_document_replaced();
            }));
    QAction* file_open = add_action("file_open", "&Open...", QKeySequence("Ctrl+O"));
    file_open->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
    // Both the save question and the name dialog can cancel before anything is replaced. The
    // editor is reset before read_map, because its selection holds pointers to the old hotspots.
    connect(file_open, &QAction::triggered, this, run([this] {
                if (!doc_.save_modified(prompter_)) return;
                std::optional<std::string> name = prompter_.map_name(NameMode::open);
                if (!name) return;
                view_->editor().reset();
                doc_.read_map(*name, prompter_);
                after_document_replaced();
            }));
    QAction* file_save = add_action("file_save", "&Save", QKeySequence("Ctrl+S"));
    file_save->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    // Save, Save As and Delete are left entirely to the document, which asks its questions through
    // the prompter.
    connect(file_save, &QAction::triggered, this, run([this] { doc_.on_save(prompter_); }));
    QAction* file_save_as = add_action("file_save_as", "Save &As...");
    connect(file_save_as, &QAction::triggered, this, run([this] { doc_.on_save_as(prompter_); }));
    QAction* file_delete = add_action("file_delete", "Delete...");
    file_delete->setIcon(style->standardIcon(QStyle::SP_TrashIcon));
    connect(file_delete, &QAction::triggered, this, run([this] { doc_.on_delete(prompter_); }));
    QAction* file_exit = add_action("file_exit", "E&xit");
    // Exit closes the window, so it passes through closeEvent and its save question like any other
    // close.
    connect(file_exit, &QAction::triggered, this, &QWidget::close);
    file->addAction(file_new);
    file->addAction(file_open);
    file->addAction(file_save);
    file->addAction(file_save_as);
    file->addSeparator();
    file->addAction(file_delete);
    file->addSeparator();
    file->addAction(file_exit);

    // Edit
    MapEditor& editor = view_->editor();
    // The editor is captured by reference in the lambdas below; it belongs to view_, which lives
    // until the destructor.
    QMenu* edit = menuBar()->addMenu("&Edit");
    // Undo is disabled here, and update_ui never enables it.
    QAction* undo = add_action("edit_undo", "&Undo", QKeySequence("Ctrl+Z"));
    undo->setEnabled(false);
    QAction* cut = add_action("edit_cut", "Cu&t", QKeySequence("Ctrl+X"));
    cut->setIcon(drawn_icon([](QPainter& p) {
        p.drawEllipse(QRectF(2, 10, 4, 4));
        p.drawEllipse(QRectF(10, 10, 4, 4));
        p.drawLine(QPointF(5, 10), QPointF(11, 2));
        p.drawLine(QPointF(11, 10), QPointF(5, 2));
    }));
    // The copy has to come first: delete_selection removes the very hotspots that copy_selection
    // serialises.
    connect(cut, &QAction::triggered, this, run([this, &editor] {
                copy();
                editor.delete_selection();
            }));
    QAction* copy_action = add_action("edit_copy", "&Copy", QKeySequence("Ctrl+C"));
    copy_action->setIcon(drawn_icon([](QPainter& p) {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2, 2, 8, 10));
        p.drawRect(QRectF(6, 5, 8, 10));
    }));
    connect(copy_action, &QAction::triggered, this, run([this] { copy(); }));
    QAction* paste_action = add_action("edit_paste", "&Paste", QKeySequence("Ctrl+V"));
    paste_action->setIcon(drawn_icon([](QPainter& p) {
        p.setBrush(QColor(0xc8, 0x9b, 0x5a));
        p.drawRect(QRectF(2, 3, 10, 12));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 7, 7, 8));
    }));
    connect(paste_action, &QAction::triggered, this, run([this] { paste(); }));
    QAction* remove = add_action("edit_delete", "&Delete", QKeySequence(Qt::Key_Delete));
    connect(remove, &QAction::triggered, this, run([&editor] { editor.delete_selection(); }));
    QAction* select_all = add_action("edit_select_all", "Select &All", QKeySequence("Ctrl+A"));
    connect(select_all, &QAction::triggered, this, run([&editor] { editor.select_all(); }));
    QAction* properties = add_action("edit_properties", "Proper&ties...", QKeySequence("Alt+Return"));
    properties->setIcon(drawn_icon([](QPainter& p) {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2, 2, 12, 12));
        for (int y : {5, 8, 11})
            p.drawLine(QPointF(4, y), QPointF(12, y));
    }));
    // can_properties is checked again before front(), so the command does nothing unless exactly
    // one hotspot is selected with the select tool.
    connect(properties, &QAction::triggered, this, run([&editor] {
                if (editor.can_properties()) editor.open_properties(editor.selection.front());
            }));
    QAction* image = add_action("edit_select_image", "Select Image");
    image->setIcon(drawn_icon([](QPainter& p) {
        p.setBrush(QColor(0x87, 0xce, 0xeb));
        p.drawRect(QRectF(1, 2, 14, 12));
        p.setBrush(QColor(0x22, 0x8b, 0x22));
        p.drawPolygon(QPolygonF({QPointF(2, 13), QPointF(7, 6), QPointF(11, 13)}));
    }));
    connect(image, &QAction::triggered, this, run([this] { select_image(); }));
    edit->addAction(undo);
    edit->addSeparator();
    edit->addAction(cut);
    edit->addAction(copy_action);
    edit->addAction(paste_action);
    edit->addAction(remove);
    edit->addSeparator();
    edit->addAction(select_all);
    edit->addSeparator();
    edit->addAction(properties);
    edit->addAction(image);

    // Tools
    QMenu* tools = menuBar()->addMenu("&Tools");
    // A QActionGroup is exclusive by default, so checking one tool unchecks the other three.
    auto* tool_group = new QActionGroup(this);
    struct ToolEntry {
        const char* name;
        const char* text;
        int shape;
        std::function<void(QPainter&)> draw;
    } entries[] = {
        {"tool_select", "&Select", TOOL_SELECT,
         [](QPainter& p) {
             p.setBrush(Qt::black);
             p.drawPolygon(QPolygonF({QPointF(4, 1), QPointF(4, 13), QPointF(7, 10), QPointF(10, 15),
                                      QPointF(12, 14), QPointF(9, 9), QPointF(13, 9)}));
         }},
        {"tool_rectangle", "&Rectangle", TOOL_RECTANGLE,
         [](QPainter& p) { p.drawRect(QRectF(2, 3, 12, 10)); }},
        {"tool_ellipse", "&Ellipse", TOOL_ELLIPSE,
         [](QPainter& p) { p.drawEllipse(QRectF(1.5, 3, 13, 10)); }},
        {"tool_polygon", "&Polygon", TOOL_POLYGON,
         [](QPainter& p) {
             p.drawPolygon(
                 QPolygonF({QPointF(2, 4), QPointF(10, 2), QPointF(14, 9), QPointF(8, 14), QPointF(3, 11)}));
         }},
    };
    // The shape is copied into a local and captured by value, because the lambda outlives the
    // entries array, which ends with this function.
    for (const ToolEntry& entry : entries) {
        QAction* tool = add_action(entry.name, entry.text);
        tool->setCheckable(true);
        tool->setIcon(drawn_icon(entry.draw));
        tool_group->addAction(tool);
        tools->addAction(tool);
        int shape = entry.shape;
        connect(tool, &QAction::triggered, this, run([&editor, shape] { editor.current_shape = shape; }));
    }

    // View
    QMenu* view_menu = menuBar()->addMenu("&View");
    QToolBar* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    // The toolbar owns its own toggle action, so it is stored in actions_ directly rather than
    // created through add_action.
    QAction* show_toolbar = toolbar->toggleViewAction();
    show_toolbar->setText("&Toolbar");
    show_toolbar->setObjectName("view_toolbar");
    actions_["view_toolbar"] = show_toolbar;
    QAction* show_status = add_action("view_status_bar", "&Status Bar");
    show_status->setCheckable(true);
    show_status->setChecked(true);
    // The status bar's checkbox shows and hides the bar directly; nothing else keeps the two in
    // step.
    connect(show_status, &QAction::toggled, statusBar(), &QWidget::setVisible);
    view_menu->addAction(show_toolbar);
    view_menu->addAction(show_status);

    // Help
    QMenu* help = menuBar()->addMenu("&Help");
    QAction* contents = add_action("help_contents", "&Contents");
    // The Help actions are not wrapped in run, so no update_ui follows them.
    connect(contents, &QAction::triggered, this, [this] { ui::open_help(this, "spotdraw.html"); });
    QAction* using_help = add_action("help_using", "&Using Help");
    connect(using_help, &QAction::triggered, this,
            [this] { ui::open_help(this, "spotdraw.html", "using-help"); });
    QAction* about_action = add_action("help_about", "&About Image Map Editor...");
    about_action->setIcon(style->standardIcon(QStyle::SP_MessageBoxInformation));
    connect(about_action, &QAction::triggered, this, [this] { about(); });
    // What's This is reached through its Shift+F1 shortcut and the toolbar; it is not added to the
    // Help menu.
    QAction* context_help = add_action("help_context", "What's This?", QKeySequence("Shift+F1"));
    context_help->setIcon(style->standardIcon(QStyle::SP_TitleBarContextHelpButton));
    connect(context_help, &QAction::triggered, this, [] { QWhatsThis::enterWhatsThisMode(); });
    help->addAction(contents);
    help->addAction(using_help);
    help->addSeparator();
    help->addAction(about_action);

    // The toolbar reuses the menu actions, so enabling or checking one updates both places.
    for (QAction* a : {file_new, file_open, file_save, file_delete})
        toolbar->addAction(a);
    toolbar->addSeparator();
    toolbar->addAction(image);
    toolbar->addSeparator();
    for (QAction* a : {cut, copy_action, paste_action})
        toolbar->addAction(a);
    toolbar->addSeparator();
    // The tool actions are looked up by name, since the loop that created them kept no pointers.
    for (const char* name : {"tool_select", "tool_rectangle", "tool_ellipse", "tool_polygon"})
        toolbar->addAction(action(name));
    toolbar->addAction(properties);
    toolbar->addSeparator();
    toolbar->addAction(about_action);
    toolbar->addAction(context_help);
}

// Recomputes the window title and every enabled or checked state from the document, the selection,
// the tool and the clipboard flag.
void CMainFrame::update_ui() {
    MapEditor& editor = view_->editor();
    setWindowTitle(QString::fromStdString(doc_.title) + " - Image Map Editor");
    bool selected = !editor.selection.empty();
    // Save is enabled only while the document is modified.
    action("file_save")->setEnabled(doc_.modified);
    action("edit_cut")->setEnabled(selected);
    action("edit_copy")->setEnabled(selected);
    action("edit_delete")->setEnabled(selected);
    action("edit_paste")->setEnabled(paste_available_);
    action("edit_properties")->setEnabled(editor.can_properties());
    // Select All needs at least one hotspot.
    action("edit_select_all")->setEnabled(!doc_.hotspots.empty());
    static const char* const tools[] = {"tool_select", "tool_rectangle", "tool_ellipse", "tool_polygon"};
    // Each valid tool value checks its action; for example, current_shape 2 checks tool_ellipse
    // and the group unchecks the rest. A value outside 0 to 3 leaves the checks as they were.
    if (editor.current_shape >= 0 && editor.current_shape < 4)
        action(tools[editor.current_shape])->setChecked(true);
}

// Resets the editor once more and clears both status panes, which still describe the map that was
// replaced.
void CMainFrame::after_document_replaced() {
    view_->editor().reset();
    view_->document_changed(true);
    url_pane_->clear();
    position_pane_->clear();
    update_ui();
}

// An empty name keeps the new, empty map the frame started with. The reset must come before
// read_map, for the same reason as under Open.
void CMainFrame::open_from_command_line(const std::string& name) {
    if (name.empty()) return;
    // A map that cannot be opened leaves the new, empty map in its place.
    view_->editor().reset();
    doc_.read_map(name, prompter_);
    after_document_replaced();
}

// The dialog accepts only an existing GIF or BMP file. Cancelling, or a list with no file, returns
// with nothing changed.
void CMainFrame::select_image() {
    QFileDialog dialog(this, "Select Image to Map");
    dialog.setObjectName("SelectImageDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"GIF Image (*.gif *.GIF)", "Windows DIB (*.bmp *.BMP)"});
    dialog.setDefaultSuffix("GIF");
    if (ui::exec_modal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    std::string path = dialog.selectedFiles().front().toStdString();
    // The view is told of the change whether or not loading succeeded; the background properties
    // open only when an image was loaded.
    bool loaded = doc_.select_image(path, prompter_);
    view_->document_changed(false);
    if (loaded) view_->editor().open_background_properties();
    view_->invalidate();
}

// Does nothing without a selection. Otherwise the serialised hotspots go on the clipboard as raw
// bytes under CLIPBOARD_FORMAT, and the clipboard takes ownership of the mime data.
void CMainFrame::copy() {
    MapEditor& editor = view_->editor();
    if (editor.selection.empty()) return;
    std::string data = editor.copy_selection();
    auto* mime = new QMimeData;
    mime->setData(CLIPBOARD_FORMAT, QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    QApplication::clipboard()->setMimeData(mime);
}

// Clipboard data in any other format is ignored silently. The QByteArray outlives the call, so the
// string_view handed to the editor stays valid throughout.
void CMainFrame::paste() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(CLIPBOARD_FORMAT)) return;
    QByteArray data = mime->data(CLIPBOARD_FORMAT);
    view_->editor().paste(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

// A modal box showing the window icon and the product line, closed with its OK button.
void CMainFrame::about() {
    QDialog box(this);
    box.setObjectName("AboutDialog");
    box.setWindowTitle("About Image Map Editor");
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* picture = new QLabel(&box);
    picture->setPixmap(windowIcon().pixmap(32, 32));
    row->addWidget(picture);
    row->addWidget(new QLabel("Portico Image Map Editor (V1.0)", &box), 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    ui::exec_modal(box);
}

// When save_modified returns false the close is ignored and the window stays open with the map
// unchanged.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!doc_.save_modified(prompter_)) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace spotdraw
