#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QString>

// File systems and files for save tests: small file systems (a full disk, a
// read-only folder) that no other program sees, the test running again in a
// mount namespace of its own; what a file is besides its contents.
namespace iotest {

enum class MountNamespace { Own, Reported, Unavailable };

// Runs the current test again as a program of its own in a mount namespace of
// its own (unshare, mounts private), where it may mount file systems no other
// program sees: Own in that run. The first run reports the second's result
// (Reported), or finds that no mount namespace can be made here (Unavailable,
// with unshare's words in `output`).
MountNamespace runInOwnMountNamespace(QByteArray& output);

// In a test's body: the rest of the test runs in a mount namespace of its own
// (runInOwnMountNamespace); the first run reports it, or skips where no such
// namespace can be made.
#define IOTEST_IN_OWN_MOUNT_NAMESPACE()                                                           \
    do {                                                                                         \
        QByteArray ownMountsOutput;                                                              \
        const ::iotest::MountNamespace ownMounts = ::iotest::runInOwnMountNamespace(ownMountsOutput); \
        if (ownMounts == ::iotest::MountNamespace::Unavailable)                                  \
            GTEST_SKIP() << "no mount namespace here: " << ownMountsOutput.toStdString();         \
        if (ownMounts == ::iotest::MountNamespace::Reported)                                     \
            return;                                                                              \
    } while (false)

// A small file system in memory mounted on a folder while it lives.
struct TestMount
{
    TestMount(const QString& folder, const char* options);
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    QByteArray path;
    bool mounted = false;
};

// Fills a file system to its last block with one file.
bool fillFileSystem(const QString& path);

// What a file is besides its contents, as the system's own tools read it:
// stat's mode, owner, group and link count, getfattr's extended attributes
// (every namespace) and getfacl's ACL; a tool's failure is in the text.
QString describeFile(const QString& path);

} // namespace iotest
