// DiagWindow: starts the diagnostics collection, shows its progress and, when it ends, shows the
// archive in the desktop's file manager.
#pragma once

#include "core/diagnostics/diag_thread.h"
#include "core/locale/locale_manager.h"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

class JustifyLabel;
class QProgressBar;
class QPushButton;
class SettingsLabel;

struct DiagWindowOptions
{
    // No value: the product's collection.
    std::optional<tw::threads::DiagOptions> collection;
    // Shows a file selected in its folder (`select`) or opens a folder; empty: the file manager.
    std::function<void(const std::filesystem::path& path, bool select)> show_result;
    // How long hiding waits for a running collection.
    std::chrono::milliseconds hide_wait{3000};
};

class DiagWindow : public QWidget, public tw::locale::LocaleManager
{
    Q_OBJECT
public:
    explicit DiagWindow(QWidget* parent, DiagWindowOptions options = {});
    ~DiagWindow() override;

    void init_threads();
    void init_ui();
    void apply_locale() override;
    // Hiding waits for a running collection first, at most `hide_wait`.
    void setVisible(bool visible) override;

    SettingsLabel* label_title = nullptr;
    JustifyLabel* label_desc1 = nullptr;
    JustifyLabel* label_desc2 = nullptr;
    // Empty until a collection has written its archive; then says so and where.
    JustifyLabel* label_result = nullptr;
    QPushButton* btn_close = nullptr;
    QPushButton* btn_start = nullptr;
    QProgressBar* prog_bar = nullptr;
    tw::threads::DiagThread* diag_thread = nullptr;

public slots:
    void run_diag();
    void on_step(int value);
    void open_diag_result();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window as its "X" does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_result_text();

    DiagWindowOptions m_options;
    bool m_archive_written = false;
};
