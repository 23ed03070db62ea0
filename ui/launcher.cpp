/*
 * Runs the launcher window and connects it to the launch work, which runs on threads of its own.
 * The constructor builds the application, then the engine, then loads the view and shows it;
 * teardown goes the other way, after the launch threads are joined. Clicks in the view start
 * threads, and their reports come back through onUiThread, which runs them at once or queues them.
 * Two flags track the event loop, so that effects arriving after it has ended are dropped.
 */
#include "ui/launcher.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTime>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/launcher_values.h"
#include "platform/data_dir.h"
#include "platform/open_folder.h"

namespace varnel {

namespace {

// A function-local static is built on first use, so the override can be set before any Launcher
// exists.
std::filesystem::path& programDirectoryOverride() {
    static std::filesystem::path directory;
    return directory;
}

QString versionLine(bool admin, bool console) {
    QString line = QStringLiteral("Версия ") + QString::fromUtf8(VERSION.data(), VERSION.size());
    if (admin) {
        line += QStringLiteral(" --admin");
    }
    if (console) {
        line += QStringLiteral(" --console");
    }
    return line;
}

QString toQString(const std::filesystem::path& path) {
    return QString::fromStdString(pathToUtf8(path));
}

// One write call and a flush, so lines from several threads never mix and a console shows each
// line as it happens. Without a standard output the write simply fails.
void writeWhole(std::FILE* stream, const std::string& line) {
    if (stream == nullptr) {
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void writeConsoleLine(const std::string& text) {
    const std::string time =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    writeWhole(stdout, "[" + time + "] " + text + "\n");
}

}  // namespace

// QApplication keeps a reference to argc, so it is taken by reference here; a by-value parameter
// would dangle once the constructor returned.
Launcher::Launcher(int& argc, char** argv, const QString& nickname, LaunchEntry entry, bool admin,
                   bool console)
    : inputText_(nickname), logText_(versionLine(admin, console)), entry_(std::move(entry)) {
    app_ = std::make_unique<QApplication>(argc, argv);

    std::filesystem::path programDirectory = programDirectoryOverride();
    if (programDirectory.empty()) {
        programDirectory = pathFromUtf8(QCoreApplication::applicationDirPath().toStdString());
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(programDirectory, ec);
    // If the path cannot be made absolute, the relative one is still used.
    if (!ec) {
        programDirectory = absolute;
    }

    // A missing or unreadable icon leaves the platform's default one.
    QApplication::setWindowIcon(QIcon(toQString(programDirectory / "assets" / "icon.ico")));

    // The software renderer needs no OpenGL: the window must open on virtual machines, remote
    // desktops and broken drivers, where the default backend aborts.
    // The choice is process-wide and fixed once the first window exists.
    if (QQuickWindow::sceneGraphBackend() != QLatin1String("software")) {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
    engine_ = std::make_unique<QQmlApplicationEngine>();
    // Set before the view loads, because its bindings look up `launcher` while it is being
    // created.
    engine_->rootContext()->setContextProperty(QStringLiteral("launcher"), this);
    loadView(programDirectory);

    // Closing the window ends the loop; a show still queued behind the close must not bring the
    // window back.
    QObject::connect(app_.get(), &QGuiApplication::lastWindowClosed, this, [this] {
        // A close before exec() must not set the flag, or every later effect would be dropped.
        if (loopRunning_) {
            loopEnded_ = true;
        }
    });

    show_window();
}

Launcher::~Launcher() {
    // Launch threads use this object, so they must finish before anything is torn down. The engine
    // then goes before the application it depends on.
    joinAllLaunchThreads();
    window_ = nullptr;
    engine_.reset();
    app_.reset();
}

void Launcher::setProgramDirectory(const std::filesystem::path& directory) {
    programDirectoryOverride() = directory;
}

void Launcher::loadView(const std::filesystem::path& programDirectory) {
    const std::filesystem::path view = programDirectory / "qml" / "main.qml";
    const std::string shown = pathToUtf8(view);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(view, ec)) {
        throw ViewLoadError("the window view " + shown + " does not exist");
    }

    QStringList problems;
    // Gathers QML errors only while load() runs. The lambda refers to the local list, so it must
    // be disconnected before this method returns.
    const auto collect =
        QObject::connect(engine_.get(), &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
            for (const QQmlError& error : list) {
                problems << error.toString();
            }
        });
    engine_->load(QUrl::fromLocalFile(toQString(view)));
    QObject::disconnect(collect);

    const QList<QObject*> roots = engine_->rootObjects();
    // load() does not throw or return a result; an empty root list is the sign of failure.
    if (roots.isEmpty()) {
        std::string message = "the window view " + shown + " could not be loaded";
        if (!problems.isEmpty()) {
            message += ": " + problems.join(QStringLiteral("; ")).toStdString();
        }
        throw ViewLoadError(message);
    }
    window_ = qobject_cast<QQuickWindow*>(roots.first());
    if (window_ == nullptr) {
        throw ViewLoadError("the window view " + shown + " has no window as its root object");
    }
}

void Launcher::setInputText(const QString& text) {
    // Stopping on an equal value avoids needless signals and keeps a two-way binding from looping.
    if (text == inputText_) {
        return;
    }
    inputText_ = text;
    Q_EMIT inputTextChanged();
}

void Launcher::setLogText(const QString& text) {
    if (text == logText_) {
        return;
    }
    logText_ = text;
    Q_EMIT logTextChanged();
}

// loopEnded_ is tested when the effect runs, not when it is posted, so an effect queued before the
// loop ended is still dropped if its turn comes later.
template <typename Effect>
void Launcher::onUiThread(Effect effect) {
    if (QThread::currentThread() == thread()) {
        if (!loopEnded_) {
            effect();
        }
        return;
    }
    // Posted events to one receiver are delivered in the order they were posted, which keeps
    // each caller's calls in order.
    QMetaObject::invokeMethod(
        this,
        [this, effect = std::move(effect)]() mutable {
            if (!loopEnded_) {
                effect();
            }
        },
        Qt::QueuedConnection);
}

int Launcher::exec() {
    loopRunning_ = true;
    const int result = QApplication::exec();
    // Set before the join, during which launch threads may go on reporting. They post without
    // waiting for the UI thread, so joining them here does not deadlock.
    loopEnded_ = true;
    loopRunning_ = false;
    // A flow under way (its game included) runs to its end before the process may end.
    joinAllLaunchThreads();
    return result;
}

void Launcher::run_app() {
    const int result = exec();
    // std::exit does not unwind the stack, so the destructor of a Launcher held in a local
    // variable would not run; the teardown is done here by hand.
    window_ = nullptr;
    engine_.reset();
    app_.reset();
    std::fflush(stdout);
    std::exit(result);
}

void Launcher::updateLogText(const std::string& text) {
    writeConsoleLine(text);
    // The text is copied into the closure, since the caller's string may be gone by the time a
    // queued effect runs.
    onUiThread([this, value = QString::fromStdString(text)] { setLogText(value); });
}

void Launcher::updateLogText(const QString& text) {
    updateLogText(text.toStdString());
}

void Launcher::updateProgress(double value) {
    onUiThread([this, value] { Q_EMIT progressChanged(value); });
}

void Launcher::unlockLaunchButton() {
    onUiThread([this] { Q_EMIT launchButtonUnlocked(); });
}

void Launcher::hide_window() {
    onUiThread([this] {
        if (window_ != nullptr) {
            window_->hide();
        }
    });
}

void Launcher::show_window() {
    onUiThread([this] {
        if (window_ == nullptr) {
            return;
        }
        window_->show();
        // show() alone may leave a minimized window minimized; showNormal() restores it, and the
        // last two calls ask for the front and the focus.
        window_->showNormal();
        window_->raise();
        window_->requestActivate();
    });
}

void Launcher::close_app() {
    onUiThread([this] {
        // Marks the end before the loop really stops, so a show_window() queued behind this call
        // does nothing. Without a running loop, exit() has no effect and the flag stays clear for
        // a later exec().
        if (loopRunning_) {
            loopEnded_ = true;
        }
        QCoreApplication::exit(0);
    });
}

// Each click starts a thread of its own, so entry_ can run on several at once. Finished threads
// are joined first, which keeps the list from growing with every launch.
void Launcher::handleLaunchButtonClick(const QString& nickname) {
    joinFinishedLaunchThreads();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, done, nick = nickname.toStdString()] {
        // An exception leaving a thread's function would terminate the whole process, so both
        // kinds are caught and reported here.
        try {
            if (entry_) {
                entry_(*this, nick);
            }
        } catch (const std::exception& e) {
            writeWhole(stderr, std::string("launch thread ended by an error: ") + e.what() + "\n");
        } catch (...) {
            writeWhole(stderr, "launch thread ended by an unknown error\n");
        }
        *done = true;
    });
    std::lock_guard lock(threadsMutex_);
    threads_.push_back({std::move(thread), std::move(done)});
}

void Launcher::handleVarnelButtonClick() {
    bool opened = false;
    try {
        // No data directory, a folder that does not open and an exception all lead to the same
        // hint.
        if (const auto dataDir = dataDirectory()) {
            opened = openFolder(*dataDir / "user_files");
        }
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened) {
        // Set directly: this hint is for the window only, not for the console.
        setLogText(QStringLiteral("Запусти игру хотя бы раз чтобы эта кнопка заработала"));
    }
}

void Launcher::joinFinishedLaunchThreads() {
    std::list<LaunchThread> finished;
    {
        std::lock_guard lock(threadsMutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->done) {
                // it++ moves on before the node leaves the list; splice hands over the node
                // itself, so no thread object is copied or moved.
                finished.splice(finished.end(), threads_, it++);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock, and quickly, because done is set as the thread's last step. A
    // launch thread calling this cannot join itself, as its own done is still false.
    for (auto& t : finished) {
        t.thread.join();
    }
}

void Launcher::joinAllLaunchThreads() {
    // A launch thread could itself ask for another launch, so take turns until none is left.
    for (;;) {
        std::list<LaunchThread> running;
        {
            std::lock_guard lock(threadsMutex_);
            // Takes the whole list and frees the lock before joining, so a running thread can
            // still add another. If A starts B, the first turn joins A, the second B, and the
            // third finds nothing.
            running.swap(threads_);
        }
        if (running.empty()) {
            return;
        }
        for (auto& t : running) {
            t.thread.join();
        }
    }
}

}  // namespace varnel
