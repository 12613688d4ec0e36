/*
 * Decides where a record file may be written and opens those that are appended to. Locate resolves
 * a path to one canonical place, Check adds the folder's permission for a record that is replaced,
 * and Open creates or opens the file and looks at it again. OpenRecords finishes the checks of its
 * whole list before it opens the first file, so a refusal there creates nothing. Failures found
 * here are returned as text in problem, and an empty problem means success.
 */
#include "posix/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "posix/ErrorText.h"
#include "posix/RetryInterrupted.h"

namespace os {
namespace {

constexpr const char* kNotRegular = "it is not a regular file";

// "log" gives ".", "/log" gives "/" and "/var/log" gives "/var". A path that ends in a slash has
// an empty Name, which Locate refuses.
std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Expects a canonical folder. The slash in the second test keeps a folder such as "/process" from
// matching.
bool InProc(const std::string& folder) {
    return folder == "/proc" || folder.rfind("/proc/", 0) == 0;
}

// Where a record at a path lands: its folder made canonical, every link of its last name
// followed.
struct Place {
    std::string path;  // canonical folder and name
    // While this is false there is no inode to compare, and status must not be read.
    bool exists = false;
    struct stat status {};
    std::string problem;
};

Place Problem(std::string problem) {
    Place place;
    place.problem = std::move(problem);
    return place;
}

Place Locate(const std::string& given) {
    constexpr int kMostLinks = 40;  // as the kernel's own limit
    std::string path = given;
    // Each turn follows one link: if "/tmp/a" links to "b/c", the next turn looks at "/tmp/b/c". A
    // link whose target does not exist yet therefore ends as a new file at that target.
    for (int link = 0; link < kMostLinks; ++link) {
        const std::string folder = Folder(path);
        const std::string name = Name(path);
        // Only the folder is resolved, because realpath fails for a name that does not exist yet.
        // Given a null buffer it allocates the result with malloc, hence the free.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr),
                                                               &std::free);
        struct stat folderStatus {};
        if (!real) {
            const int error = errno;
            if (error == ENOENT) {
                return Problem("the folder " + folder + " does not exist");
            }
            return Problem(error == ENOTDIR ? folder + " is not a folder" : ErrorText(error));
        }
        if (::stat(real.get(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
            return Problem(folder + " is not a folder");
        }
        // Links under /proc can stand for open files, and their text need not be a usable path
        // ("pipe:[123]"), so following them by name would go wrong.
        if (InProc(real.get())) {
            return Problem("it leads into /proc, not to a file");
        }
        Place place;
        // For the root folder no second slash is added, so that equal places have equal text when
        // SamePlace compares them.
        place.path =
            std::string(real.get()) + (std::string_view(real.get()) == "/" ? "" : "/") + name;
        if (name.empty() || name == "." || name == "..") {
            return Problem(kNotRegular);
        }
        // lstat shows the link itself; stat would follow it, and the loop could not work out the
        // name where the file really lands.
        if (::lstat(place.path.c_str(), &place.status) != 0) {
            if (errno != ENOENT) {
                return Problem(ErrorText(errno));
            }
            return place;  // a new file
        }
        if (!S_ISLNK(place.status.st_mode)) {
            place.exists = true;
            if (!S_ISREG(place.status.st_mode)) {
                return Problem(kNotRegular);
            }
            return place;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(place.path.c_str(), target.data(), target.size());
        if (length < 0) {
            return Problem(ErrorText(errno));
        }
        // readlink writes no terminating zero, so the length it returns is the only mark of the
        // end.
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the folder that holds the link, not from the working
        // directory. Any ".." in it is resolved by realpath on the next turn.
        path = target.starts_with('/') ? target : std::string(real.get()) + "/" + target;
    }
    return Problem(ErrorText(ELOOP));
}

// The rule, without opening anything.
Place Check(const std::string& path, RecordWriting writing) {
    if (path.empty()) {
        return Problem("it has no name");
    }
    Place place = Locate(path);
    if (place.problem.empty() && writing == RecordWriting::replaced) {
        // The new file goes beside the name given (a link there is replaced, not followed).
        const std::string folder = Folder(path);
        // Adding a name to a folder takes both write and search permission. AT_EACCESS asks for
        // the effective user, whose rights count when the file is created.
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            place.problem = "its folder " + folder + " cannot take a new file: " + ErrorText(errno);
        }
    }
    return place;
}

RecordFile Refused(std::string problem) {
    return {UniqueFd(), std::move(problem)};
}

RecordFile Open(const Place& place) {
    // O_NONBLOCK: should a FIFO take the file's place after the look, the open must not wait
    // for its reader, and the look at the opened file refuses it then; O_NOFOLLOW: nor may a
    // link, which Locate has followed already.
    UniqueFd fd(RetryInterrupted([&] {
        return ::open(
            place.path.c_str(),
            O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (!fd.Valid()) {
        const int error = errno;
        // Opening a FIFO without a reader gives ENXIO here, and a link gives ELOOP; both mean that
        // something other than a regular file stands at the place.
        return Refused(error == ENXIO || error == ELOOP ? kNotRegular : ErrorText(error));
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Refused(kNotRegular);
    }
    // Non-blocking mode was needed for the open alone. The flags are read first so that clearing
    // one bit keeps O_APPEND.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Refused(ErrorText(errno));
    }
    return {std::move(fd), {}};
}

// Device and inode also match two hard links with different names. If either file is still to be
// created, the canonical paths are all there is to compare.
bool SamePlace(const Place& a, const Place& b) {
    if (a.exists && b.exists) {
        return a.status.st_dev == b.status.st_dev && a.status.st_ino == b.status.st_ino;
    }
    return a.path == b.path;
}

// The input a record's place is, or none; an input that cannot be looked at is no regular file
// a record could be kept in.
const Input* InputAt(const Place& place, std::span<const Input> inputs) {
    if (!place.exists) {
        return nullptr;
    }
    for (const Input& input : inputs) {
        struct stat status {};
        // stat follows every link, /proc's own (/dev/fd/N) too: the file as the run reads it.
        if (!input.path.empty() && ::stat(input.path.c_str(), &status) == 0 &&
            status.st_dev == place.status.st_dev && status.st_ino == place.status.st_ino) {
            return &input;
        }
    }
    return nullptr;
}

constexpr const char* kReadByTheRun =
    " are one file: a record never goes into a file the run reads";

std::string CannotBeOpened(const Record& record, const std::string& problem) {
    return "The " + record.what + " " + record.path + " cannot be opened: " + problem;
}

}  // namespace

// A replaced record that passes the check returns neither a descriptor nor a problem, so the
// caller must tell success by the problem, not by the descriptor.
RecordFile OpenRecordFile(const std::string& path, RecordWriting writing) {
    const Place place = Check(path, writing);
    if (!place.problem.empty()) {
        return Refused(place.problem);
    }
    return writing == RecordWriting::appended ? Open(place) : RecordFile{};
}

OpenedRecords OpenRecords(std::span<const Record> records, std::span<const Input> inputs) {
    OpenedRecords opened;
    // Runs parallel to records; the entry of a record without a path stays empty and is left out
    // of the comparisons.
    std::vector<Place> places(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].path.empty()) {
            continue;
        }
        places[i] = Check(records[i].path, records[i].writing);
        if (!places[i].problem.empty()) {
            opened.problem = CannotBeOpened(records[i], places[i].problem);
            return opened;
        }
        // Comparing with earlier records alone covers each pair once: for three records 1-0, then
        // 2-0 and 2-1.
        for (std::size_t earlier = 0; earlier < i; ++earlier) {
            if (!records[earlier].path.empty() && SamePlace(places[earlier], places[i])) {
                opened.problem = "The " + records[earlier].what + " " + records[earlier].path +
                                 " and the " + records[i].what + " " + records[i].path +
                                 " are one file: each record needs a file of its own";
                return opened;
            }
        }
        const Input* input = InputAt(places[i], inputs);
        // Sharing a file with an input takes both conditions: the record allows it, and it is
        // replaced. An appended record would grow the very file being read.
        if (input != nullptr &&
            !(records[i].mayReplaceInput && records[i].writing == RecordWriting::replaced)) {
            opened.problem = "The " + records[i].what + " " + records[i].path + " and the " +
                             input->what + " " + input->path + kReadByTheRun;
            return opened;
        }
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].path.empty() || records[i].writing != RecordWriting::appended) {
            // An invalid descriptor holds the place, so that fds[i] belongs to records[i]: an
            // appended, an unnamed and an appended record give valid, invalid, valid.
            opened.fds.emplace_back();
            continue;
        }
        RecordFile file = Open(places[i]);
        if (!file.fd.Valid()) {
            // It is all or nothing for the caller: no descriptor is handed out once one open has
            // failed. Files that were created before that stay on disk.
            opened.fds.clear();
            opened.problem = CannotBeOpened(records[i], file.problem);
            return opened;
        }
        opened.fds.push_back(std::move(file.fd));
    }
    return opened;
}

std::string StandardOutputOnInput(std::span<const Input> inputs) {
    // The output's path stays empty, since InputAt compares device and inode only. A pipe or
    // terminal leaves exists false, so the answer is the empty text.
    Place output;
    output.exists = ::fstat(STDOUT_FILENO, &output.status) == 0 && S_ISREG(output.status.st_mode);
    const Input* input = InputAt(output, inputs);
    return input == nullptr
               ? ""
               : "Standard output and the " + input->what + " " + input->path + kReadByTheRun;
}

}  // namespace os
