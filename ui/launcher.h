#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/logger.h"

class QApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace varnel {

// The window view could not be loaded; the launcher cannot go on without its window.
class ViewLoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The bridge between the window view (qml/main.qml, which reaches it as `launcher`) and the
// core, which reports through it as a Logger. It owns the application object, the QML engine
// and the window. Logger calls may come from any thread: each takes effect on the UI thread in
// the order its caller made it, and the caller never waits for the window.
class Launcher : public QObject, public Logger {
    Q_OBJECT
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(QString logText READ logText WRITE setLogText NOTIFY logTextChanged)

  public:
    // Creates the application from argc/argv (which must outlive the bridge), loads the view
    // from the program directory and shows the window. Throws ViewLoadError when the view is
    // missing, broken or has no window as its root.
    Launcher(int& argc, char** argv, const QString& nickname, LaunchEntry entry, bool admin = false,
             bool console = false);
    // Waits for launch threads still running before the window goes away.
    ~Launcher() override;

    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Where qml/ and assets/ are looked up. Empty (the default) means the directory of the
    // executable; tests point it at a folder of their own. Set it before creating a bridge.
    static void setProgramDirectory(const std::filesystem::path& directory);

    // UI thread only (the view and the queued calls use them).
    QString inputText() const { return inputText_; }
    void setInputText(const QString& text);
    QString logText() const { return logText_; }
    void setLogText(const QString& text);

    // Runs the event loop; returns its result once every launch thread has finished.
    int exec();
    // exec(), then ends the process with its result.
    [[noreturn]] void run_app();

    // Logger, callable from any thread.
    void updateLogText(const std::string& text) override;
    void updateProgress(double value) override;
    void unlockLaunchButton() override;

    // For tests: the loaded window.
    QQuickWindow* window() const { return window_; }

  Q_SIGNALS:
    void inputTextChanged();
    void logTextChanged();
    void launchButtonUnlocked();
    void progressChanged(double value);

  public Q_SLOTS:
    void handleLaunchButtonClick(const QString& nickname);
    void updateLogText(const QString& text);
    void handleVarnelButtonClick();
    void hide_window() override;
    void show_window() override;
    void close_app() override;

  private:
    struct LaunchThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void loadView(const std::filesystem::path& programDirectory);
    // Runs effect on the UI thread: at once when called there, else queued. Dropped once the
    // event loop has ended.
    template <typename Effect>
    void onUiThread(Effect effect);
    void joinFinishedLaunchThreads();
    void joinAllLaunchThreads();

    QString inputText_;
    QString logText_;
    LaunchEntry entry_;
    // Declared before the engine so it is destroyed after it.
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;  // owned by the engine

    std::atomic<bool> loopRunning_{false};
    std::atomic<bool> loopEnded_{false};

    std::mutex threadsMutex_;
    std::list<LaunchThread> threads_;
};

}  // namespace varnel
