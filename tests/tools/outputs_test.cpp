// Where the tool writes: special files are written through and never replaced, links are
// followed, an input is never its own output, nothing is written to a terminal, write errors
// on standard output fail, and interrupted or long-named outputs leave no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/other_user.h"
#include "tool_harness.h"

namespace tool_tests {
namespace {

using testing_support::readBytes;

using KevoOutputs = ToolTest;

// Everything written into the FIFO open for reading on `fd` while process `pid` runs (it is
// not reaped: finish() does that). The reader is open before the writer starts, so nothing the
// writer puts in the pipe is lost, and non-blocking, so a writer that never comes cannot hang it.
std::string drainWhileRunning(int fd, pid_t pid) {
    std::string got;
    // Two empty reads decide the end: the one before the writer is seen to have exited, and one
    // more after it. Bytes written between the first empty read and the exit are still in the
    // pipe, and stopping at once would lose them.
    for (bool ended = false;;) {
        pollfd wait{fd, POLLIN, 0};
        // The result is not needed, since the wait only spaces out the reads. After at most 20 ms
        // the loop tries again, whether or not data came.
        poll(&wait, 1, 20);
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Both 0 (no writer has the pipe open) and -1 (a writer has it open but it is empty) mean
        // only that there is nothing now, so neither ends the loop by itself.
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (ended) break;
        siginfo_t info{};
        // WNOWAIT leaves the exited child to be reaped by finish(). With WNOHANG, waitid also
        // returns 0 while the child still runs, so only a filled-in si_pid proves the exit; that
        // is why info is zeroed on each pass.
        ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    // The descriptor is taken over from the caller, who must not use or close it afterwards.
    close(fd);
    return got;
}

TEST_F(KevoOutputs, SpecialFilesAreWrittenThroughAndNeverReplaced) {
    const fs::path source = page("page.pbm", 200, 120, 7);
    // The expected files are made by the same tool writing to plain new names, so the test
    // compares ways of writing and not the correctness of the coding.
    ASSERT_EQ(kevo({"encode", "-q", source.string(), "expected.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "expected.kevo", "expected.pbm"}).status, 0);
    ASSERT_EQ(kevo({"decode", "expected.kevo", "expected.tif"}).status, 0);
    const fs::path nullNode = dir_ / "null-node";
    // When the process is not root, mknod is not tried. A refused mknod also only turns the device
    // part off and does not fail the test.
    const bool haveNode = isRoot() && mknod(nullNode.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    fs::create_symlink("null-node", dir_ / "link-to-node");

    struct Case {
        std::vector<std::string> args; // writing to "target"
        const char* expected;          // the file the target must end up equal to
    };
    const std::vector<Case> cases = {
        {{"encode", "-q", "page.pbm"}, "expected.kevo"},
        {{"decode", "-f", "pbm", "expected.kevo"}, "expected.pbm"}, // "target" names no format
        {{"decode", "-f", "tiff", "expected.kevo"}, "expected.tif"}, // TIFF is staged, then copied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // A copy, because the cases are const and the last argument is later exchanged for the
        // device names.
        auto args = c.args;
        args.push_back("target");

        // A FIFO: the reader waiting on it gets the whole file, and it stays a FIFO.
        ASSERT_EQ(mkfifo((dir_ / "target").c_str(), 0644), 0);
        // A non-blocking open for reading returns at once. A blocking one would wait for a writer,
        // and the tool that writes is started only after this line.
        const int reader = open((dir_ / "target").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const pid_t pid = start(args);
        // The pipe must be emptied before finish() waits. It holds a limited amount, so a writer
        // with more than that would block for good if nobody read while it ran.
        const std::string got = drainWhileRunning(reader, pid);
        Outcome run = finish(pid);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_fifo(dir_ / "target"));
        // Compared inside EXPECT_TRUE, so that a mismatch prints the size and not the whole binary
        // content.
        EXPECT_TRUE(got == readText(dir_ / c.expected)) << got.size() << " bytes";
        fs::remove(dir_ / "target");

        // A symlink to a file: written through, and still a link.
        testing_support::writeBytes(dir_ / "real", {'o', 'l', 'd'});
        fs::create_symlink("real", dir_ / "target");
        run = kevo(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(dir_ / "target"));
        // The old content differs from every expected file, so equality shows that the link's
        // target was rewritten in full, with nothing left over from before.
        EXPECT_TRUE(readBytes(dir_ / "real") == readBytes(dir_ / c.expected));
        fs::remove(dir_ / "target");
        fs::remove(dir_ / "real");

        // A device node and a link to it: written through, still a device.
        if (!haveNode) continue;
        for (const char* name : {"null-node", "link-to-node"}) {
            // Takes the place of "target" from the previous step; the rest of the command stays
            // the same.
            args.back() = name;
            run = kevo(args);
            EXPECT_EQ(run.status, 0) << name << ": " << run.err;
            struct stat info{};
            // lstat looks at the name itself. Had the tool renamed a finished file over the node,
            // this would report a regular file.
            ASSERT_EQ(lstat(nullNode.c_str(), &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode)) << name;
        }
        EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-node"));
    }
    // A temporary file made beside its output has a name starting with a dot, so any such entry
    // means that one was not cleaned up.
    for (const auto& name : entries(dir_)) EXPECT_NE(name[0], '.') << "left behind: " << name;
    // The skip comes last, so the FIFO and link checks have already run and their failures still
    // count.
    if (!haveNode) GTEST_SKIP() << "device nodes need root; FIFO and links were tested";
}

TEST_F(KevoOutputs, AnInputIsNeverItsOwnOutput) {
    const fs::path source = page("page.pbm", 64, 40, 3);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "page.kevo"}).status, 0);
    fs::create_hard_link(dir_ / "page.kevo", dir_ / "hard.kevo");
    fs::create_symlink("page.kevo", dir_ / "soft.kevo");
    fs::create_directories(dir_ / "sub");
    const auto pbm = readBytes(source), kevoFile = readBytes(dir_ / "page.kevo");
    struct Case {
        std::vector<std::string> args;
        Streams streams;
    };
    const std::vector<Case> cases = {
        {{"encode", "--format=kevo", "page.pbm", "page.pbm"}, {}},
        {{"encode", "--format=kevo", "page.pbm", "sub/../page.pbm"}, {}},
        {{"decode", "-f", "pbm", "page.kevo", "hard.kevo"}, {}},
        {{"decode", "-f", "pbm", "soft.kevo", "page.kevo"}, {}},
        {{"decode", "-f", "pbm", "-", "page.kevo"}, inputFrom(dir_ / "page.kevo")},
        {{"decode", "page.kevo", "-"}, outputTo(dir_ / "page.kevo")},
    };
    for (const auto& c : cases) {
        const Outcome run = kevo(c.args, c.streams);
        EXPECT_EQ(run.status, 1) << c.args[2] << " " << c.args[3];
        EXPECT_NE(run.err.find("is the same file as the output"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(readBytes(source) == pbm);
        if (c.streams.output.empty()) {
            EXPECT_TRUE(readBytes(dir_ / "page.kevo") == kevoFile);
        }
    }
}

// Runs the tool in `folder` with a terminal for its standard output and error; returns what it
// showed there and its exit status.
std::pair<std::string, int> onTerminal(const fs::path& folder, const std::vector<std::string>& args) {
    int master = -1;
    // The child gets the terminal side as its standard input, output and error, and the parent
    // keeps the master side, from which it reads what was shown.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {"forkpty failed", -1};
    if (pid == 0) {
        // The child leaves through _exit, so it does not flush buffers or run exit handlers copied
        // from the test process. Status 127 marks a failed chdir or execv.
        if (chdir(folder.c_str()) != 0) _exit(127);
        // execv wants pointers to non-const char but does not change the strings, which stay alive
        // in args until the program is replaced.
        std::vector<char*> argv = {const_cast<char*>(KEVO_BINARY)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KEVO_BINARY, argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    // Reading comes before waitpid, since a child that fills the terminal's buffer would otherwise
    // block. On Linux the read fails with EIO once the child's side is closed, so an error is the
    // normal end here, as is 0.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    // A child ended by a signal gives -1, which no exit status from 0 to 255 can equal.
    return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(KevoOutputs, ImageDataIsNotWrittenToATerminal) {
    page("page.pbm", 64, 40, 3);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "page.kevo"}).status, 0);
    for (const std::string command : {"decode", "encode"}) {
        const std::string input = command == "decode" ? "page.kevo" : "page.pbm";
        const auto [shown, status] = onTerminal(dir_, {command, input, "-"});
        // Status 2 sets this refusal apart from the failures in the other tests, which end with 1.
        EXPECT_EQ(status, 2) << command;
        EXPECT_NE(shown.find("kevo: image data is not written to a terminal"), std::string::npos) << shown;
        // The terminal turns a line feed into carriage return and line feed, which still counts as
        // one. More than one would mean that further messages or image data got through.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    }
}

TEST_F(KevoOutputs, NamesReachATerminalWithoutTheirControlCharacters) {
    page("page.pbm", 64, 40, 3);
    // A name from someone else's tree that clears the screen and sets the window's title, by C0
    // controls and by C1 ones (CSI as U+009B, and as the lone byte an 8-bit terminal takes).
    const std::string hostile = "x\033[2J\033]0;owned\007y\u009B2Jz\x9B" "2J";
    // A file name may hold any byte except the slash and the null byte, so these names can really
    // be created.
    ASSERT_EQ(kevo({"encode", "-q", "--xres=300", "page.pbm", hostile + ".kevo"}).status, 0);
    // The bad file adds an error line that carries the name and makes verify and info exit with 1.
    // In the encode case the absent missing.pbm does the same, so one expected status fits all
    // three.
    writeText(dir_ / (hostile + "-bad.kevo"), "not a picture");
    fs::create_directories(dir_ / "in");
    fs::copy(dir_ / "page.pbm", dir_ / ("in/" + hostile + ".pbm"));
    const std::vector<std::vector<std::string>> cases = {
        {"verify", hostile + ".kevo", hostile + "-bad.kevo"},  // "ok" lines and errors
        {"info", hostile + ".kevo", hostile + "-bad.kevo"},
        {"encode", "-d", "out", "-r", "in", "missing.pbm"},  // the progress line too
    };
    for (const auto& args : cases) {
        const auto [shown, status] = onTerminal(dir_, args);
        EXPECT_EQ(status, 1) << args[0] << ": " << shown;
        // Each control character becomes one question mark: ESC before "[2J" and before "]0;", BEL
        // after "owned", the two-byte U+009B after "y" and the lone byte after "z". The printable
        // rest of each sequence stays.
        EXPECT_NE(shown.find("x?[2J?]0;owned?y?2Jz?2J"), std::string::npos) << args[0] << ": " << shown;
        EXPECT_EQ(shown.find("\033[2J"), std::string::npos) << args[0];
        EXPECT_EQ(shown.find('\007'), std::string::npos) << args[0];
        // This covers both C1 forms, because U+009B is encoded as the bytes C2 9B and so also ends
        // in this byte.
        EXPECT_EQ(shown.find('\x9B'), std::string::npos) << args[0];
    }
    // The progress line of a batch tells the pace.
    const auto [progress, status] = onTerminal(dir_, {"encode", "-d", "paced", "-r", "in"});
    // Without missing.pbm the batch holds only the one good file, hence status 0, the count 1/1
    // and no time left.
    EXPECT_EQ(status, 0) << progress;
    EXPECT_NE(progress.find("kevo: 1/1 files, "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" files/s, 0 s left, in/x?[2J"), std::string::npos) << progress;
    // Elsewhere the names are kept, byte for byte.
    const Outcome piped = kevo({"verify", hostile + ".kevo"});
    EXPECT_EQ(piped.out, hostile + ".kevo: ok\n");
}

TEST_F(KevoOutputs, AFullDeviceIsAWriteErrorForEveryCommand) {
    if (!isRoot()) GTEST_SKIP() << "device nodes need root";
    const fs::path full = dir_ / "full-node";
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    page("page.pbm", 64, 40, 3);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "page.kevo"}).status, 0);
    const std::vector<std::vector<std::string>> toStandardOutput = {
        {"info", "page.kevo"},     {"info", "--json", "page.kevo"},   {"verify", "page.kevo"},
        {"decode", "page.kevo", "-"}, {"encode", "page.pbm", "-"},    {"--help"},
        {"encode", "--help"},
    };
    // Short text such as the help may stay in a buffer until the program ends, so the failure can
    // appear as late as the last flush and must still reach the exit status.
    for (const auto& args : toStandardOutput) {
        const Outcome run = kevo(args, outputTo(full));
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
    // Named as the output, the device is written into, fails, and stays a device.
    for (const auto& args : std::vector<std::vector<std::string>>{{"encode", "-q", "page.pbm", "full-node"},
                                                                  {"decode", "page.kevo", "full-node"}}) {
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_NE(run.err.find("kevo: full-node: cannot write"), std::string::npos) << run.err;
        struct stat info{};
        ASSERT_EQ(lstat(full.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

TEST_F(KevoOutputs, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (!isRoot()) GTEST_SKIP() << "links of another user need root";
    page("page.pbm", 64, 40, 3);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "expected.kevo"}).status, 0);
    // This id only has to differ from root's, under which the tool runs here. No process runs as
    // that user; only the ownership of the link and the folder counts.
    constexpr uid_t OTHER_UID = 65534;
    struct Case {
        const char* aim; // the link's target, from the shared folder
        uid_t linkOwner, folderOwner;
        bool followed;
    };
    // A link is followed if it belongs to the user running the tool or to the owner of the folder
    // it lies in. With the tool run by root, a link of 65534 is refused in root's folder and
    // followed in a folder of 65534.
    const std::vector<Case> cases = {
        {"../victim", OTHER_UID, 0, false},
        {"../fresh", OTHER_UID, 0, false}, // dangling: it would create a file where it points
        {"../victim", 0, OTHER_UID, true}, // our own link
        {"../victim", OTHER_UID, OTHER_UID, true}, // the folder's owner's link
    };
    // An output, and a report (written in place as the jobs finish).
    const std::vector<std::vector<std::string>> commands = {{"encode", "-q", "page.pbm", "shared/out.kevo"},
                                                            {"verify", "-q", "--report", "shared/out.kevo", "expected.kevo"}};
    for (const auto& c : cases) {
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + ": " + c.aim + " link of " + std::to_string(c.linkOwner) + " in a folder of " +
                         std::to_string(c.folderOwner));
            const fs::path shared = dir_ / "shared";
            // The folder, the victim and the link are built anew for each command, since a
            // followed link changes the victim for the next run.
            fs::create_directories(shared);
            ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
            // World-writable with the sticky bit, like a system's temporary folder. chmod sets the
            // mode exactly, whereas a newly made folder's mode is cut by the umask.
            ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
            testing_support::writeBytes(dir_ / "victim", {'o', 'l', 'd'});
            fs::create_symlink(c.aim, shared / "out.kevo");
            // lchown changes the link itself. chown would go through it and give away the victim,
            // or fail on the dangling link.
            ASSERT_EQ(lchown((shared / "out.kevo").c_str(), c.linkOwner, 0), 0);

            const Outcome run = kevo(command);
            const fs::path aimed = shared / c.aim;
            if (c.followed) {
                EXPECT_EQ(run.status, 0) << run.err;
                // The encoded picture must match the expected file byte for byte. For the report,
                // rfind with position 0 tests only that the text starts with the record of its
                // input.
                if (command[0] == "encode") EXPECT_TRUE(readBytes(aimed) == readBytes(dir_ / "expected.kevo"));
                else EXPECT_EQ(readText(aimed).rfind("{\"input\":\"expected.kevo\"", 0), 0u) << readText(aimed);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err,
                          "kevo: shared/out.kevo: is a symbolic link of another user in a shared folder; not followed\n");
                EXPECT_EQ(readText(dir_ / "victim"), "old");
                // Nothing makes this file but a tool that goes through the dangling link, so its
                // mere existence would show that the link was followed.
                EXPECT_FALSE(fs::exists(dir_ / "fresh"));
            }
            // The link is still the only entry, so neither a temporary file nor a second output
            // was left beside it.
            EXPECT_EQ(entries(shared), std::vector<std::string>{"out.kevo"});
            fs::remove_all(shared);
            fs::remove(dir_ / "fresh");
        }
    }
}

// A socket at `path` (which then stays, as a file of the folder, after the descriptor closes).
bool makeSocket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the terminating null must fit too: in an array of 108 bytes, as
    // on Linux, the longest path is 107. The strcpy below relies on this check.
    if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    // bind is what creates the socket file. Closing the descriptor does not remove the name, so
    // the test must delete it.
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

TEST_F(KevoOutputs, AnotherUsersObjectsInASharedFolderAreNeitherFollowedNorWritten) {
    if (!isRoot()) GTEST_SKIP() << "objects of another user need root";
    const testing_support::OtherUser other;
    if (!other.made()) GTEST_SKIP() << "cannot make a second user";
    const uid_t them = other.uid();
    page("page.pbm", 64, 40, 3);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "expected.kevo"}).status, 0);
    const fs::path shared = dir_ / "shared", victim = dir_ / "victim";
    const char* const planted = "is a symbolic link of another user in a shared folder; not followed";
    const char* const foreign = "belongs to another user in a shared folder; not written";
    const char* const linked = "has more than one link (another name elsewhere) in a shared folder; not written";
    const char* const theirFolder = "lies in a folder of another user in a shared folder; not written";
    struct Case {
        const char* what;
        std::function<void()> plant; // in `shared`, a folder of root's or of theirs
        bool folderIsTheirs;
        const char* output; // below the test's folder
        const char* refusal; // null: written
    };
    auto link = [&](const char* aim, const char* name) {
        fs::create_symlink(aim, shared / name);
        ASSERT_EQ(lchown((shared / name).c_str(), them, other.gid()), 0);
    };
    auto file = [&](mode_t mode) {
        testing_support::writeBytes(shared / "out", {'o', 'l', 'd'});
        ASSERT_EQ(chown((shared / "out").c_str(), them, other.gid()), 0);
        ASSERT_EQ(chmod((shared / "out").c_str(), mode), 0);
    };
    const std::vector<Case> cases = {
        {"a link to a folder on the way", [&] { link("../victim", "d"); }, false, "shared/d/out", planted},
        {"a link on the way through our own link", [&] { link("../victim", "d"); fs::create_symlink("shared/d", dir_ / "ours"); },
         false, "ours/out", planted},
        {"a link as the last name", [&] { link("../victim/out", "out"); }, false, "shared/out", planted},
        {"a file", [&] { file(0666); }, false, "shared/out", foreign},
        {"a setuid file", [&] { file(04777); }, false, "shared/out", foreign},
        {"a FIFO nobody reads", [&] {
             ASSERT_EQ(mkfifo((shared / "out").c_str(), 0666), 0);
             ASSERT_EQ(chown((shared / "out").c_str(), them, other.gid()), 0);
         }, false, "shared/out", foreign},
        {"a socket", [&] {
             ASSERT_TRUE(makeSocket(shared / "out"));
             ASSERT_EQ(chown((shared / "out").c_str(), them, other.gid()), 0);
         }, false, "shared/out", foreign},
        {"their link inside their folder", [&] {
             fs::create_directory(shared / "theirs");
             ASSERT_EQ(chown((shared / "theirs").c_str(), them, other.gid()), 0);
             link("../../victim/out", "theirs/out");
         }, false, "shared/theirs/out", theirFolder},
        {"their link to a folder, deeper in their folder", [&] {
             fs::create_directories(shared / "theirs/sub");
             ASSERT_EQ(chown((shared / "theirs").c_str(), them, other.gid()), 0);
             ASSERT_EQ(chown((shared / "theirs/sub").c_str(), them, other.gid()), 0);
             link("../../../victim", "theirs/sub/d");
         }, false, "shared/theirs/sub/d/out", theirFolder},
        {"their file inside their folder", [&] {
             fs::create_directory(shared / "theirs");
             ASSERT_EQ(chown((shared / "theirs").c_str(), them, other.gid()), 0);
             testing_support::writeBytes(shared / "theirs/out", {'o', 'l', 'd'});
             ASSERT_EQ(chown((shared / "theirs/out").c_str(), them, other.gid()), 0);
         }, false, "shared/theirs/out", theirFolder},
        {"our own file inside their folder", [&] {
             fs::create_directory(shared / "theirs");
             ASSERT_EQ(chown((shared / "theirs").c_str(), them, other.gid()), 0);
             testing_support::writeBytes(shared / "theirs/out", {'o', 'l', 'd'});
         }, false, "shared/theirs/out", theirFolder},
        {"a hard link to a file of ours", [&] {
             fs::create_hard_link(victim / "out", shared / "out");
         }, false, "shared/out", linked},
        {"the folder owner's link to a folder", [&] { link("../victim", "d"); }, true, "shared/d/out", nullptr},
        {"the folder owner's file", [&] { file(0644); }, true, "shared/out", nullptr},
    };
    const std::vector<std::vector<std::string>> commands = {{"encode", "-q", "page.pbm"},
                                                            {"decode", "-q", "-f", "tiff", "expected.kevo"},
                                                            {"verify", "-q", "expected.kevo", "--report"}};
    for (const auto& c : cases) {
        for (auto command : commands) {
            SCOPED_TRACE(std::string(c.what) + ": " + command[0]);
            fs::create_directories(shared);
            fs::create_directories(victim);
            ASSERT_EQ(chown(shared.c_str(), c.folderIsTheirs ? them : 0, 0), 0);
            ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
            testing_support::writeBytes(victim / "out", {'o', 'l', 'd'});
            c.plant();
            struct stat before{};
            const bool existed = lstat((shared / "out").c_str(), &before) == 0;
            command.push_back(c.output);

            // A refusal comes at once: the tool never waits on the FIFO.
            const pid_t pid = start(command);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            siginfo_t info{};
            while (!(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == pid) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (info.si_pid != pid) kill(pid, SIGKILL);
            const Outcome run = finish(pid);
            if (c.refusal != nullptr) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "kevo: " + std::string(c.output) + ": " + c.refusal + "\n");
                EXPECT_EQ(readText(victim / "out"), "old");
                struct stat after{};
                EXPECT_EQ(lstat((shared / "out").c_str(), &after) == 0, existed);
                if (existed) {
                    EXPECT_EQ(after.st_ino, before.st_ino);
                    EXPECT_EQ(after.st_mode, before.st_mode);
                    EXPECT_EQ(after.st_uid, before.st_uid);
                    if (S_ISREG(after.st_mode)) {
                        EXPECT_EQ(readText(shared / "out"), "old");
                    }
                }
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
                const fs::path written = fs::is_symlink(shared / "d") ? victim / "out" : shared / "out";
                EXPECT_NE(readText(written), "old");
            }
            for (const auto& name : entries(shared)) EXPECT_NE(name[0], '.') << "left behind: " << name;
            fs::remove_all(shared);
            fs::remove_all(victim);
            fs::remove(dir_ / "ours");
        }
    }
}

// --skip-existing applies the rules before it looks: a planted link is refused, not taken for
// a done output with the size and digest of the file it names.
TEST_F(KevoOutputs, SkipExistingRefusesWhatTheOutputRulesRefuse) {
    if (!isRoot()) GTEST_SKIP() << "links of another user need root";
    const testing_support::OtherUser other;
    if (!other.made()) GTEST_SKIP() << "cannot make a second user";
    page("in.pbm", 64, 40, 3);
    page("other.pbm", 80, 20, 4);
    ASSERT_EQ(kevo({"encode", "-q", "other.pbm", "precious.kevo"}).status, 0);
    ASSERT_EQ(chmod((dir_ / "precious.kevo").c_str(), 0600), 0);
    const auto precious = readBytes(dir_ / "precious.kevo");
    const fs::path shared = dir_ / "shared";
    struct Case {
        const char* what;
        const char* link; // the planted link, below the shared folder
        const char* refusal;
    };
    for (const Case& c : {Case{"their link in the shared folder", "in.kevo", "is a symbolic link of another user in a shared folder; not followed"},
                          Case{"their link in their folder", "theirs/in.kevo", "lies in a folder of another user in a shared folder; not written"}}) {
        SCOPED_TRACE(c.what);
        fs::create_directories(shared);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        const fs::path planted = shared / c.link;
        if (planted.parent_path() != shared) {
            fs::create_directory(planted.parent_path());
            ASSERT_EQ(chown(planted.parent_path().c_str(), other.uid(), other.gid()), 0);
        }
        fs::create_symlink(dir_ / "precious.kevo", planted);
        ASSERT_EQ(lchown(planted.c_str(), other.uid(), other.gid()), 0);
        const Outcome run = kevo({"encode", "-q", "--skip-existing", "--report", "r.jsonl", "-d",
                                  planted.parent_path().string(), "in.pbm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
        const auto lines = jsonLines(readText(dir_ / "r.jsonl"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["status"], "failed");
        EXPECT_TRUE(lines[0]["outputSha256"].is_null()) << lines[0].dump();
        EXPECT_TRUE(readBytes(dir_ / "precious.kevo") == precious);
        fs::remove_all(shared);
    }
}

TEST_F(KevoOutputs, AReplacementKeepsNoSetuidBitsAndFollowsTheUmask) {
    page("page.pbm", 64, 40, 3);
    struct Case {
        mode_t before, after; // under umask 022
    };
    // The new mode is the old one without set-id bits and without what the umask takes away: 04777
    // loses 04000 and then 022, giving 0755. 0600 stays 0600, so a private file does not become
    // readable by others.
    const std::vector<Case> cases = {{0644, 0644}, {0666, 0644}, {04777, 0755}, {02750, 0750}, {0600, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before));
        testing_support::writeBytes(dir_ / "out.kevo", {'o', 'l', 'd'});
        ASSERT_EQ(chmod((dir_ / "out.kevo").c_str(), c.before), 0);
        // The umask is set in a shell so that the test process keeps its own. The program is
        // passed as $0 and its arguments as "$@", and exec puts it in the shell's place, so the
        // status is the tool's own.
        const Outcome run =
            tool({"sh", "-c", "umask 022 && exec \"$0\" \"$@\"", KEVO_BINARY, "encode", "-q", "page.pbm", "out.kevo"});
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat after{};
        ASSERT_EQ(stat((dir_ / "out.kevo").c_str(), &after), 0);
        // The mask keeps the set-id and sticky bits along with the permissions; 0777 would hide a
        // setuid bit that had survived.
        EXPECT_EQ(after.st_mode & 07777, c.after) << std::oct << (after.st_mode & 07777);
        EXPECT_NE(readText(dir_ / "out.kevo"), "old");
    }
}

TEST_F(KevoOutputs, AWriteProtectedOutputIsNotReplaced) {
    page("page.pbm", 64, 40, 3);
    testing_support::writeBytes(dir_ / "locked.kevo", {'o', 'l', 'd'});
    fs::permissions(dir_ / "locked.kevo", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder may be written, so a rename would get round the file's permissions. Root may
    // write any file: the tool then runs as another user.
    fs::permissions(dir_, fs::perms::all);
    if (isRoot()) REQUIRE_PROGRAMS("setpriv");
    const Outcome run = tool(asAnotherUser({"encode", "-q", "page.pbm", "locked.kevo"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kevo: locked.kevo: cannot write the output: Permission denied\n");
    EXPECT_EQ(readText(dir_ / "locked.kevo"), "old");
    // The exact list shows that the refused run left no temporary file in the folder, although it
    // was allowed to create one there.
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"locked.kevo", "page.pbm"}));
}

TEST_F(KevoOutputs, ALongOutputNameStillGetsATemporaryFile) {
    page("page.pbm", 64, 40, 3);
    // 250 bytes: the name fits its folder, the temporary ".NAME.XXXXXX" would not; in the second
    // a two-byte character sits where the temporary name is cut.
    const std::vector<std::string> names = {std::string(245, 'a') + ".kevo",
                                            std::string(199, 'b') + "\xC3\xA9" + std::string(44, 'd') + ".kevo"};
    // Both names come to 250 bytes: 245 + 5, and 199 + 2 + 44 + 5. A leading dot and a seven-byte
    // suffix would make 258, over the usual limit of 255 for one name.
    for (const auto& name : names) {
        const Outcome run = kevo({"encode", "-q", "page.pbm", name});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(dir_ / name));
    }
    // The picture and the two outputs make three, so no shortened temporary name remains.
    EXPECT_EQ(entries(dir_).size(), 3u);
}

TEST_F(KevoOutputs, AFatalSignalRemovesTheTemporaryFiles) {
    if (underValgrind()) GTEST_SKIP() << "a killed process reports its memory as lost under valgrind";
    page("page.pbm", 64, 40, 3);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "page.kevo"}).status, 0);
    // The tool waits with a temporary file (in TMPDIR, the test's folder): standard input staged
    // from a FIFO the test holds open, or a TIFF staged for a FIFO nobody reads.
    ASSERT_EQ(mkfifo((dir_ / "input").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir_ / "unread.tif").c_str(), 0644), 0);
    // Taken once both FIFOs exist, so that each run can be held to leaving exactly this list.
    const auto before = entries(dir_);
    struct Case {
        std::vector<std::string> args;
        bool fromFifo;
        const char* temporary; // the start of its name
    };
    const std::vector<Case> cases = {
        {{"decode", "-", "out.pbm"}, true, "kevo-in."},
        {{"decode", "page.kevo", "unread.tif"}, false, "kevo-out."},
    };
    for (const auto& c : cases) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            SCOPED_TRACE(std::string(c.temporary) + " " + strsignal(signal));
            // Opened for both directions, a FIFO on Linux does not block for lack of a partner.
            // The test also remains a writer, so the tool reads the four bytes, sees no end of
            // input and keeps waiting.
            const int feed = open((dir_ / "input").c_str(), O_RDWR);
            ASSERT_GE(feed, 0);
            ASSERT_EQ(write(feed, "KEVO", 4), 4);
            const pid_t pid = start(c.args, c.fromFifo ? inputFrom(dir_ / "input") : Streams{});
            auto staged = [&] {
                for (const auto& name : entries(dir_))
                    if (name.starts_with(c.temporary)) return true;
                return false;
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!staged() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The signal is of use only once the temporary file exists; sent earlier, it could end
            // the tool before there was anything to remove.
            EXPECT_TRUE(staged()) << "no temporary file appeared";
            kill(pid, signal);
            const Outcome run = finish(pid);
            // Closed only after the tool has ended, since closing it sooner would give the tool
            // its end of input and let it go on by itself.
            close(feed);
            // For SIGINT, number 2, this is 130, and for SIGTERM, number 15, it is 143.
            EXPECT_EQ(run.status, 128 + signal) << run.err;
            // Comparing the whole list also catches a partly written out.pbm, not just a leftover
            // temporary file.
            EXPECT_EQ(entries(dir_), before);
        }
    }
}

} // namespace
} // namespace tool_tests
