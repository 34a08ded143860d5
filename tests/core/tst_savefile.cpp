// What a write of the programs' files meets, for core::writeFileAtomically() (the log, the
// metrics file) and the targets save side by side: a file, a link, a FIFO, a device, a folder,
// a read-only file system, a file size limit, a file's mode and another user's file; and two
// processes saving entries at the same time. The device is one of the test's own, never
// /dev/null: a writer that renames over it would replace the system's.
//
// It runs in a mount namespace of its own (UDPCONSOLE_OWN_MOUNTNS=1, see CMakeLists.txt) for
// the read-only bind mount; run elsewhere, that row is skipped. Inside ./test the process is
// root (of a user namespace, over files it owns): a folder without write permission stops
// nothing there, a read-only mount stops root too.

#include "core/presets.h"
#include "core/savefile.h"
#include "core/targets.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>

namespace {

const QString kNotRegular = QStringLiteral("keine reguläre Datei");

// A path as a test sees it: what it is (links not followed) and what it names (followed).
struct Node
{
    bool there = false;
    mode_t type = 0;     // S_IFREG, S_IFLNK, S_IFIFO, S_IFDIR, ...
    QString linkTarget;  // a link's
    ino_t inode = 0;     // of what it names
    mode_t namedType = 0;
    mode_t mode = 0;  // permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray bytes;  // a regular file's
};

Node nodeAt(const QString &path)
{
    Node node;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return node;
    node.there = true;
    node.type = st.st_mode & S_IFMT;
    if (S_ISLNK(st.st_mode))
        node.linkTarget = QFileInfo(path).symLinkTarget();
    if (::stat(name.constData(), &st) == 0) {
        node.inode = st.st_ino;
        node.namedType = st.st_mode & S_IFMT;
        node.mode = st.st_mode & 07777;
        node.uid = st.st_uid;
        node.gid = st.st_gid;
        if (S_ISREG(st.st_mode))
            node.bytes = testsupport::readAll(path);
    }
    return node;
}

QString describe(const Node &node)
{
    if (!node.there)
        return QStringLiteral("(nothing)");
    return QStringLiteral("type %1 -> %2, named type %3, inode %4, mode %5, owner %6:%7, %8 bytes")
        .arg(node.type, 0, 8).arg(node.linkTarget).arg(node.namedType, 0, 8).arg(node.inode)
        .arg(node.mode, 4, 8, QChar(u'0')).arg(node.uid).arg(node.gid).arg(node.bytes.size());
}

// Files a write left beside the file that path names: temporary ones, not the lock.
QStringList leftovers(const QString &path)
{
    const QFileInfo named(nodeAt(path).linkTarget.isEmpty() ? path : nodeAt(path).linkTarget);
    QStringList left;
    for (const QString &name : QDir(named.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.startsWith(named.fileName() + u'.') && name != named.fileName() + ".lock")
            left << name;
    }
    return left;
}

core::Target newEntry()
{
    core::Target target{QStringLiteral("Neu"), {}};
    target.set(core::TargetField::Address, QStringLiteral("127.0.0.1"));
    return target;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

class TestSaveFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writeCases_data();
    void writeCases();
    void twoProcessesSavingKeepEveryEntry();

private:
    bool makeNode(const QString &kind, const QString &path, const QByteArray &old);
    bool makeDevice(const QString &path);
    bool mountReadOnly(const QString &folder);

    std::optional<QTemporaryDir> m_dir;
    QString m_home;
    QByteArray m_savedHome, m_savedDirs;
    QStringList m_mounts;
};

void TestSaveFile::initTestCase()
{
    // As every program that writes files does at its start: a file size limit is EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TestSaveFile::init()
{
    m_dir.emplace();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_home = m_dir->filePath("home");
    m_savedHome = qgetenv("XDG_CONFIG_HOME");
    m_savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("etc-xdg")));
}

void TestSaveFile::cleanup()
{
    for (const QString &folder : std::as_const(m_mounts))
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    m_mounts.clear();
    qputenv("XDG_CONFIG_HOME", m_savedHome);
    qputenv("XDG_CONFIG_DIRS", m_savedDirs);
    m_dir.reset();
}

// The folder made read-only by a bind mount onto itself, keeping the flags the mount it is on
// has (a user namespace may not clear them).
bool TestSaveFile::mountReadOnly(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    struct statvfs fs {};
    if (::statvfs(name.constData(), &fs) != 0 || ::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    m_mounts << folder;
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    const std::pair<unsigned long, unsigned long> kept[] = {
        {ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto &[st, ms] : kept) {
        if (fs.f_flag & st)
            flags |= ms;
    }
    return ::mount(nullptr, name.constData(), nullptr, flags, nullptr) == 0;
}

// A character device at path that the test may lose: a null device of its own, or where
// mknod is not allowed (a user namespace) the system's bound onto an empty file in this
// test's mount namespace, which a rename cannot replace (EBUSY).
bool TestSaveFile::makeDevice(const QString &path)
{
    if (testsupport::makeNullDevice(path))
        return true;
    if (qEnvironmentVariable("UDPCONSOLE_OWN_MOUNTNS") != u"1" || !testsupport::writeAll(path, {}))
        return false;
    const QByteArray name = QFile::encodeName(path);
    if (::mount("/dev/null", name.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    m_mounts << path;
    return true;
}

// Puts what kind names at path; old is a regular file's text.
bool TestSaveFile::makeNode(const QString &kind, const QString &path, const QByteArray &old)
{
    const QFileInfo info(path);
    const QString elsewhere = info.path() + "-elsewhere/" + info.fileName();
    const QByteArray name = QFile::encodeName(path);
    if (!QDir().mkpath(info.path()) || !QDir().mkpath(QFileInfo(elsewhere).path()))
        return false;
    if (kind == u"none")
        return true;
    if (kind == u"fifo")
        return ::mkfifo(name.constData(), 0644) == 0;
    if (kind == u"link to a fifo")
        return ::mkfifo(QFile::encodeName(elsewhere).constData(), 0644) == 0 && QFile::link(elsewhere, path);
    if (kind == u"link to a device")
        return makeDevice(elsewhere) && QFile::link(elsewhere, path);
    if (kind == u"folder")
        return QDir().mkpath(path);
    if (kind == u"link to a file")
        return testsupport::writeAll(elsewhere, old) && QFile::link(elsewhere, path);
    if (!testsupport::writeAll(path, old))
        return false;
    if (kind.startsWith(u"mode "))
        return ::chmod(name.constData(), kind.mid(5).toUInt(nullptr, 8)) == 0;
    if (kind == u"another owner")
        return ::chown(name.constData(), 1234, 4321) == 0;
    return kind == u"file" || kind == u"read-only" || kind == u"size limit";
}

void TestSaveFile::writeCases_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("reason");       // of writeFileAtomically(); empty: written
    QTest::addColumn<QString>("saveMessage");  // of the targets save, %1 its file; empty: saved

    const QString unread = QStringLiteral("Die Zieldatei %1 lässt sich nicht lesen: ") + kNotRegular;
    const QString unwritten = QStringLiteral("Die Zieldatei %1 lässt sich nicht schreiben: ");
    const QString readOnly = QString::fromLocal8Bit(std::strerror(EROFS));
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));

    QTest::newRow("nothing there: made, with the mode the umask leaves") << "none" << "" << "";
    QTest::newRow("a file: replaced whole") << "file" << "" << "";
    QTest::newRow("a link to a file: written through, the link stays") << "link to a file" << "" << "";
    QTest::newRow("a FIFO: refused, still a FIFO") << "fifo" << kNotRegular << unread;
    QTest::newRow("a link to a FIFO: refused") << "link to a fifo" << kNotRegular << unread;
    QTest::newRow("a link to a device (a null device): refused before it is opened")
        << "link to a device" << kNotRegular << unread;
    QTest::newRow("a folder: refused") << "folder" << kNotRegular << unread;
    QTest::newRow("a read-only bind mount: the system's reason")
        << "read-only" << readOnly << unwritten + readOnly;
    QTest::newRow("a file size limit (ulimit -f): the system's reason, the old file whole")
        << "size limit" << tooLarge << unwritten + tooLarge;
    QTest::newRow("mode r--r--r-- kept") << "mode 0444" << "" << "";
    QTest::newRow("mode r-------- kept") << "mode 0400" << "" << "";
    QTest::newRow("mode rwxr-s--- kept") << "mode 2750" << "" << "";
    QTest::newRow("another user's file stays that user's and group's") << "another owner" << "" << "";
}

void TestSaveFile::writeCases()
{
    QFETCH(QString, node);
    QFETCH(QString, reason);
    QFETCH(QString, saveMessage);
    if (node == u"read-only" && qEnvironmentVariable("UDPCONSOLE_OWN_MOUNTNS") != u"1")
        QSKIP("a bind mount only in a mount namespace of this test's own (ctest runs it in one)");
    if (node.startsWith(u"mode 04") && ::geteuid() != 0)
        QSKIP("only root may replace a file it may not write");

    const QByteArray old = "[A]\nZiel=1\n";
    const QByteArray bytes = QByteArray("neue Zeile\n").repeated(400);
    const QString written = m_dir->filePath("w/targets.conf");
    const QString targets = core::userTargetsFile();
    for (const QString &path : {written, targets}) {
        if (!makeNode(node, path, old)) {
            if (node == u"another owner")
                QSKIP("no other user to give a file to (a user namespace that maps one user)");
            if (node == u"link to a device")
                QSKIP("no device to make: neither mknod nor a bind mount is allowed here");
            QFAIL(qPrintable(QStringLiteral("cannot make %1 at %2: %3").arg(node, path, QString::fromLocal8Bit(std::strerror(errno)))));
        }
    }
    if (node == u"read-only") {
        QVERIFY2(mountReadOnly(QFileInfo(written).path()) && mountReadOnly(QFileInfo(targets).path()),
                 std::strerror(errno));
    }
    const Node before = nodeAt(written);
    const Node targetsBefore = nodeAt(targets);

    struct rlimit limit {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
    if (node == u"size limit") {
        struct rlimit small = limit;
        small.rlim_cur = old.size() + 10;  // the old texts fit, the new ones do not
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    const std::optional<core::WriteFailure> failed = core::writeFileAtomically(written, bytes);
    const core::TargetsChange change = core::saveTarget(newEntry());
    ::setrlimit(RLIMIT_FSIZE, &limit);

    // What was written has the bytes and what was there its mode and owner; a link stays.
    const auto checkWritten = [&](const QString &path, const Node &was, const QByteArray &text) {
        const Node now = nodeAt(path);
        QCOMPARE(now.bytes, text);
        QCOMPARE(now.type, was.there ? was.type : mode_t(S_IFREG));
        QCOMPARE(now.linkTarget, was.linkTarget);
        QCOMPARE(QString::number(now.mode, 8), QString::number(was.there ? was.mode : (0666 & ~currentUmask()), 8));
        QCOMPARE(now.uid, was.there ? was.uid : ::geteuid());
        QCOMPARE(now.gid, was.there ? was.gid : ::getegid());
    };
    if (reason.isEmpty()) {
        QVERIFY2(!failed, failed ? qPrintable(failed->reason) : "");
        checkWritten(written, before, bytes);
    } else {
        QVERIFY2(failed, "written");
        QCOMPARE(failed->reason, reason);
        QCOMPARE(failed->notRegularFile, reason == kNotRegular);
        QCOMPARE(describe(nodeAt(written)), describe(before));
    }
    QCOMPARE(leftovers(written), QStringList());

    if (saveMessage.isEmpty()) {
        QVERIFY2(change.error.isEmpty(), qPrintable(change.error));
        checkWritten(targets, targetsBefore,
                     core::withTargetSaved(targetsBefore.there ? old : core::builtInTargetsText(), newEntry()));
        QCOMPARE(change.targets.entries.last(), newEntry());
    } else {
        QCOMPARE(change.error, saveMessage.arg(targets));
        QCOMPARE(describe(nodeAt(targets)), describe(targetsBefore));
    }
    QCOMPARE(leftovers(targets), QStringList());

    if (reason == kNotRegular) {
        // Loading says so (the window's message after start, udpcmd's exit 64) and opens nothing.
        for (const core::Targets &loaded : {core::loadTargets(), core::loadTargets(targets)}) {
            QCOMPARE(loaded.path, targets);
            QVERIFY(loaded.notRegularFile);
            QCOMPARE(loaded.problems, QStringList{targets + ": " + kNotRegular});
            QCOMPARE(loaded.entries, core::builtInTargets());
        }
        QCOMPARE(describe(nodeAt(targets)), describe(targetsBefore));
    }
}

void TestSaveFile::twoProcessesSavingKeepEveryEntry()
{
    constexpr int kSaves = 200;
    const QStringList prefixes{"eins", "zwei"};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_home);
    env.insert("XDG_CONFIG_DIRS", m_dir->filePath("etc-xdg"));
    QProcess savers[2];
    for (int i = 0; i < 2; ++i) {
        savers[i].setProcessEnvironment(env);
        savers[i].start(QStringLiteral(TARGETSAVER_PATH), {prefixes[i], QString::number(kSaves)});
        QVERIFY2(savers[i].waitForStarted(), qPrintable(savers[i].errorString()));
    }
    for (QProcess &saver : savers) {
        saver.write("\n");
        QVERIFY(saver.waitForBytesWritten());  // now, not when its end is waited for
        saver.closeWriteChannel();
    }
    for (QProcess &saver : savers) {
        QVERIFY2(saver.waitForFinished(240000), "the saves did not end within 4 minutes");
        QVERIFY2(saver.exitStatus() == QProcess::NormalExit && saver.exitCode() == 0,
                 saver.readAllStandardError().constData());
    }

    // The built-in list the first save started from, and every entry of both, each once.
    const core::Targets now = core::loadTargets();
    QVERIFY2(now.problems.isEmpty(), qPrintable(now.problems.join(u'\n')));
    QStringList names, expected = core::targetEntries();
    for (const core::Target &target : now.entries)
        names << target.name;
    for (const QString &prefix : prefixes) {
        for (int i = 1; i <= kSaves; ++i)
            expected << QStringLiteral("%1-%2").arg(prefix).arg(i);
    }
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);

    // What an editor saved after the console had read the file stays too.
    const QString path = core::userTargetsFile();
    QVERIFY(testsupport::writeAll(path, testsupport::readAll(path) + "\n[Vom Editor]\nZiel=127.0.0.9\n"));
    const core::TargetsChange change = core::saveTarget(newEntry());
    QVERIFY2(change.error.isEmpty(), qPrintable(change.error));
    QCOMPARE(change.targets.entries.size(), expected.size() + 2);
    QCOMPARE(change.targets.entries.at(change.targets.entries.size() - 2).name, QStringLiteral("Vom Editor"));
}

QTEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
