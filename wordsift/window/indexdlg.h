// indexdlg.h -- wordsift's windows: the start-up dialog, the main dialog "Wordsift" with the Excluded and
// Included lists, and the progress dialog of a Make Index run.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "registry.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace wordsift {

// "Initializing": shown, modeless, while the main dialog fills its lists.
class CInitDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CInitDlg(QWidget* parent = nullptr);
};

// "Creating Index": the directory and the directory entry being looked at, and Abort.
class CProgressDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CProgressDlg(QWidget* parent = nullptr);

    void set_directory(const QString& url_directory);
    void set_file_name(const QString& name);

    // What Abort does; by default the process ends at once with exit code 1 (no index, nothing saved).
    std::function<void()> on_abort;

  private:
    QLabel* directory_;
    QLabel* file_name_;
};

class CIndexDlg : public QDialog {
    Q_OBJECT
  public:
    // `root` is the registry the configuration is read from (local or remote); it must outlive the dialog.
    explicit CIndexDlg(const portico::registry::Key& root, QWidget* parent = nullptr);

    // Fills both lists from the document map and the remembered selection, then closes `init` (may be
    // null).
    void fill_lists(CInitDlg* init);

    // 0 after Make Index or Cancel; 255 (exit(-1)) after an index error was shown.
    int exit_status() const { return exit_status_; }

    // The progress dialog of the last run (null before one), for a look at what it showed.
    CProgressDlg* progress() const { return progress_; }

    std::vector<std::string> included() const;
    std::vector<std::string> excluded() const;

  private:
    void move_selected(QListWidget* from, QListWidget* to);
    void move_all(QListWidget* from, QListWidget* to);
    void update_make_index();
    void set_controls_enabled(bool enabled);
    void make_index();

    const portico::registry::Key& root_;
    QListWidget* excluded_;
    QListWidget* included_;
    QPushButton* make_index_;
    CProgressDlg* progress_ = nullptr;
    bool running_ = false;
    int exit_status_ = 0;
};

} // namespace wordsift
