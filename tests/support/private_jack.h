#pragma once
// A JACK server of a test's own on the dummy driver at 62500 Hz, as scripts/test starts the
// shared one, under a name of its own so that the test can stop it. It is told to end with the
// process that started it, should that process be killed.
//
// JACK keeps a table of eight servers, and one that did not end in order keeps its row until
// a server of the same name starts: the names come from a small set, the first free one taken.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <csignal>
#include <string>
#include <sys/prctl.h>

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

    // As a desktop's sound server goes: SIGTERM, and the process waited for.
    void stop() {
        if (server.state() == QProcess::NotRunning) return;
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

private:
    static bool answers(const QString& name) {
        QProcess check;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        check.setProcessEnvironment(env);
        check.start(QStringLiteral("jack_wait"), {"-s", name, "-c"});
        return check.waitForFinished(10000) && check.readAllStandardOutput().trimmed() == "running";
    }

    bool startNamed(const QString& name) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
        server.setProcessEnvironment(env);
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        // SIGTERM, so that it still clears its row of the table.
        server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        server.start(QStringLiteral("jackd"), {"-n", name, "--no-realtime", "-d", "dummy", "-r", "62500", "-p", "256"});
        if (!server.waitForStarted(10000)) return false;
        QProcess wait;
        wait.start(QStringLiteral("jack_wait"), {"-s", name, "-w", "-t", "10"});
        const bool up = wait.waitForFinished(20000) && wait.exitCode() == 0;
        if (up && server.state() == QProcess::Running) return true;
        stop();
        return false;
    }

    QString serverName;
    QProcess server;
};

// Runs the test named by filter again in a child process, with the variable set to row, so that
// a hang under a server that went away does not outlive waitMs; a child that does not end, or
// not with 0, fails the test. What it wrote on standard error.
inline std::string runRowInChild(const char* filter, const char* variable, const char* row, int waitMs) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, row);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    const bool ended = child.waitForFinished(waitMs);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const std::string out = child.readAllStandardOutput().toStdString();
    const std::string err = child.readAllStandardError().toStdString();
    EXPECT_TRUE(ended) << "hung\n" << out << err;
    if (ended) {
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out << err;
        EXPECT_EQ(child.exitCode(), 0) << out << err;
    }
    return err;
}
