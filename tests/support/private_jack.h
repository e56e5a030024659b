#pragma once
// A JACK server of a test's own on the dummy driver at 62500 Hz, as scripts/test starts the
// shared one, under a name of its own so that the test can stop it. It is told to end with the
// process that started it, should that process be killed.
//
// JACK keeps a table of eight servers, and one that did not end in order keeps its row until
// a server of the same name starts: the names come from a small set, the first free one taken.
//
// A server can also be stopped (SIGSTOP), as a desktop's sound server that hangs: it is there
// but answers nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// A program run by fork and exec. Qt's QProcess starts its children in the parent's memory until
// their exec, where ThreadSanitizer's hooks in the child write to the books it keeps of the
// parent's threads: the parent is then told of races in code that never ran in two threads.
// Its standard output and error go to files of its own, read once it has ended.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (running()) {
            ::kill(pid, SIGKILL);
            waitFor(5000);
        }
    }

    // env: NAME=value entries set over this process's own. Without capture, output is dropped.
    bool start(const QString& program, const QStringList& args, const QStringList& env = {}, bool capture = false,
               bool endWithParent = false) {
        std::vector<std::string> argStrings{program.toStdString()};
        for (const QString& a : args) argStrings.push_back(a.toStdString());
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const QString entry = QString::fromLocal8Bit(*e);
            const auto sameName = [&](const QString& over) {
                return entry.startsWith(over.left(over.indexOf('=') + 1));
            };
            if (std::none_of(env.begin(), env.end(), sameName)) envStrings.push_back(*e);
        }
        for (const QString& over : env) envStrings.push_back(over.toLocal8Bit().toStdString());
        std::vector<char*> argv, envp;
        for (auto& s : argStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        int out = -1, err = -1;
        if (capture) {
            if (!outFile.open() || !errFile.open()) return false;
            out = outFile.handle();
            err = errFile.handle();
        }
        const int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (none < 0) return false;
        if (out < 0) out = none;
        if (err < 0) err = none;
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            if (endWithParent) {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (::getppid() != parent) ::_exit(127);
            }
            ::dup2(none, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(none);
        return pid > 0;
    }

    // True once it has ended (its status then read), within ms.
    bool waitFor(int ms) {
        if (pid <= 0) return true;
        if (ended) return true;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                ended = true;
                return true;
            }
            if (clock.elapsed() > ms) return false;
            QThread::msleep(10);
        }
    }
    bool running() { return pid > 0 && !waitFor(0); }
    // Only to a child still there: a pid of -1 would take every process.
    void signal(int sig) {
        if (running()) ::kill(pid, sig);
    }
    // Left to run on, never waited for.
    void release() { pid = -1; }

    bool normalExit() const { return ended && WIFEXITED(status); }
    int exitCode() const { return normalExit() ? WEXITSTATUS(status) : -1; }
    std::string output() { return readAll(outFile); }
    std::string errors() { return readAll(errFile); }

    pid_t pid = -1;

private:
    static std::string readAll(QTemporaryFile& file) {
        if (!file.isOpen()) return {};
        QFile again(file.fileName());
        return again.open(QIODevice::ReadOnly) ? again.readAll().toStdString() : std::string();
    }

    bool ended = false;
    int status = 0;
    QTemporaryFile outFile, errFile;
};

class PrivateJackServer {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("jackd")).isEmpty(); }

    ~PrivateJackServer() { stop(); }

    // Starts it and waits until it answers; the clients of this process then reach it (the first
    // start must come before PortAudio is initialised). Again after stop, under the same name.
    bool start() {
        if (!serverName.isEmpty()) return startNamed(serverName);
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("belvora-private-%1").arg(i);
            if (answers(name)) continue;
            if (startNamed(name)) {
                serverName = name;
                qputenv("JACK_DEFAULT_SERVER", name.toLocal8Bit());
                qputenv("JACK_NO_START_SERVER", "1");
                return true;
            }
        }
        return false;
    }

    // As a hung sound server: there, but answering nothing until resume. A watcher of its own
    // wakes it once this process has ended, however it ends, to take the SIGTERM of that end.
    void pause() {
        if (!watched) {
            watched = true;
            ChildProcess watcher;
            watcher.start(QStringLiteral("/bin/sh"),
                          {"-c", "while kill -0 \"$0\" 2>/dev/null; do sleep 0.5; done; kill -CONT \"$1\"",
                           QString::number(::getpid()), QString::number(server->pid)});
            watcher.release();
        }
        server->signal(SIGSTOP);
    }
    void resume() {
        if (server) server->signal(SIGCONT);
    }
    // Stopped until this process has ended: a client held in a call to it is never answered,
    // as PortAudio's JACK host asserts when it is answered late.
    void leaveStopped() {
        pause();
        server->release();
    }

    // As a desktop's sound server goes: SIGTERM, and the process waited for.
    void stop() {
        if (!server || !server->running()) return;
        resume();
        server->signal(SIGTERM);
        if (!server->waitFor(10000)) {
            server->signal(SIGKILL);
            server->waitFor(5000);
        }
    }

private:
    static bool answers(const QString& name) {
        ChildProcess check;
        return check.start(QStringLiteral("jack_wait"), {"-s", name, "-c"}, {"JACK_NO_START_SERVER=1"}, true) &&
               check.waitFor(10000) && QString::fromStdString(check.output()).trimmed() == "running";
    }

    bool startNamed(const QString& name) {
        server = std::make_unique<ChildProcess>();
        // SIGTERM at this process's end, so that it still clears its row of the table.
        if (!server->start(QStringLiteral("jackd"),
                           {"-n", name, "--no-realtime", "-d", "dummy", "-r", "62500", "-p", "256"},
                           {"JACK_NO_AUDIO_RESERVATION=1"}, false, true))
            return false;
        ChildProcess wait;
        const bool up = wait.start(QStringLiteral("jack_wait"), {"-s", name, "-w", "-t", "10"}) &&
                        wait.waitFor(20000) && wait.exitCode() == 0;
        if (up && server->running()) return true;
        stop();
        return false;
    }

    QString serverName;
    std::unique_ptr<ChildProcess> server;
    bool watched = false;
};

// Runs the test named by filter again in a child process, with the variable set to row, so that
// a hang under a server that went away does not outlive waitMs; a child that does not end, or
// not with 0, fails the test. What it wrote on standard error.
inline std::string runRowInChild(const char* filter, const char* variable, const char* row, int waitMs) {
    ChildProcess child;
    const bool started =
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter},
                    {QString::fromUtf8(variable) + '=' + QString::fromUtf8(row)}, true);
    EXPECT_TRUE(started);
    const bool ended = started && child.waitFor(waitMs);
    if (!ended) {
        child.signal(SIGKILL);
        child.waitFor(10000);
    }
    const std::string out = child.output();
    const std::string err = child.errors();
    EXPECT_TRUE(ended) << "hung\n" << out << err;
    if (ended) {
        EXPECT_TRUE(child.normalExit()) << out << err;
        EXPECT_EQ(child.exitCode(), 0) << out << err;
    }
    return err;
}
