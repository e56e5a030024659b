#pragma once
// Temporary folders that hold a lock on themselves for as long as they exist, so that a later
// start can tell a folder whose run was killed (kill -9, a crash, power loss) from one still in
// use, and remove it. The lock is flock on a descriptor of the folder itself: it goes with the
// process, and it is per open file description, so a sweep sees a folder of its own process as
// held as well.
#include <QByteArray>
#include <QString>

#include <functional>

class LockedTempFolder {
public:
    // Makes parent/prefix followed by six random characters (mode 0700) and locks it. A folder
    // that a sweep took between its creation and the lock is left to that sweep for a new one.
    // gap, when set, runs in that place with each folder's path (a test puts a sweep there).
    LockedTempFolder(const QString& parent, const QString& prefix,
                     const std::function<void(const QString& path)>& gap = {});
    ~LockedTempFolder(); // removes the folder and everything in it, then lets the lock go
    LockedTempFolder(const LockedTempFolder&) = delete;
    LockedTempFolder& operator=(const LockedTempFolder&) = delete;

    bool isValid() const { return folderFd >= 0; }
    QString path() const;
    QString errorString() const { return error; }

private:
    int folderFd = -1;
    QByteArray folderName;
    QString error;
};

// Removes the folders of parent whose names start with prefix, that this user owns and that no
// LockedTempFolder holds: left by a run that could not remove its own, or by a version that took
// no lock. Links, other files and other users' folders are left alone, and nothing inside a
// folder is followed out of it: a mount point (and so each folder it lies in) stays as it is.
// Returns how many were removed.
int removeLeftoverTempFolders(const QString& parent, const QString& prefix);
