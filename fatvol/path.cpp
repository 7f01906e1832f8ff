// fatvol: path walking and path operations.
#include "fatvol/path.h"

#include "fatvol/arena.h"
#include "fatvol/dirent.h"
#include "fatvol/handle.h"
#include "fatvol/lasterror.h"
#include "fatvol/longname.h"
#include "fatvol/makedir.h"
#include "fatvol/object.h"
#include "fatvol/text.h"

namespace {

// Resolves paths one component at a time, each looked up below the object found for the one
// before, with a null parent standing for the drive name at the start. Creation joins folder and
// name in an arena buffer, checks the whole path, makes missing folders on the way and hands the
// last component to the creation that fits the kind. Deletion walks the path and deletes the file
// object it ends at.
size_t ComponentEnd(const char16_t* path, size_t start, size_t length) {
    size_t end = start;
    while (end < length && !IsPathSeparator(path[end])) {
        ++end;
    }
    return end;
}

} // namespace

// For C:\docs\a.txt the lookups are C: with no parent, docs below the root, then a.txt below docs,
// whose number is returned. No handle is opened, so the object may be idle and can be evicted by a
// later lookup; use the number before that.
FatResult WalkPath(const char16_t* path, size_t length) {
    FatObject* current = nullptr;
    size_t start = 0;
    while (true) {
        const size_t end = ComponentEnd(path, start, length);
        const FatResult number = LookupComponent(current, path + start, end - start, 0);
        if (number < 0) {
            return number;
        }
        if (end >= length) {
            return number;
        }
        current = ObjectAt(number);
        start = end + 1;
    }
}

// Returns 0 on success, not an object number, so a caller that needs the object looks it up
// afterwards.
FatResult CreateInDirectory(FatObject* parent, const char16_t* name, size_t length, int32_t kind) {
    // Entries are only created in directories; below a file nothing can exist.
    if (IsRegularFile(parent)) {
        return FatErrNoComponent;
    }
    FatResult result = OpenHandle(parent, 0);
    if (result < 0) {
        return result;
    }
    FatHandle* handle = HandleAt(result);
    // One pass answers the existence test, the first short-name attempt and the slot search.
    FatCreationScan scan;
    result = ScanForCreation(handle, name, length, &scan);
    // The scan can fail as a whole or report its finding in nameResult. An error from either one
    // passes both branches below and is returned after the handle is closed.
    if (result == 0) {
        result = scan.nameResult;
    }
    if (result == FatYes) {
        result = RecordError(FatErrExists);
    } else if (result == FatNo) {
        result = kind == kCreateFileKind ? CreateEntry(handle, name, length, 0, nullptr, &scan)
                                         : MakeDirectory(handle, name, length, &scan);
    }
    CloseFileHandle(handle);
    return result;
}

// Returns a handle number on success, where CreateInDirectory returns 0.
FatResult CreateOpenInDirectory(FatObject* parent, const char16_t* name, size_t length) {
    if (IsRegularFile(parent)) {
        return FatErrNoComponent;
    }
    FatResult result = OpenHandle(parent, 0);
    if (result < 0) {
        return result;
    }
    FatHandle* handle = HandleAt(result);
    // The one pass over the directory (or its index) that a creation makes anyway also tells
    // whether the name is there to be replaced: a new name needs no other lookup.
    FatCreationScan scan;
    FatCreatedEntry created;
    // Remembered apart from result so that the replacement can wait until the handle on the parent
    // is closed.
    bool present = false;
    result = ScanForCreation(handle, name, length, &scan);
    if (result == 0) {
        result = scan.nameResult;
    }
    if (result == FatYes) {
        present = true;
    } else if (result == FatNo) {
        result = CreateEntry(handle, name, length, 0, nullptr, &scan, &created);
    }
    CloseFileHandle(handle);
    if (present) {
        // Replaced as a delete and a creation would replace it; a folder or a busy file of that
        // name stays, and the creation then fails.
        const FatResult old = LookupComponent(parent, name, length, 0);
        if (old >= 0 && IsRegularFile(ObjectAt(old))) {
            DeleteFileObject(ObjectAt(old));
        }
        result = CreateInDirectory(parent, name, length, kCreateFileKind);
        if (result != 0) {
            return result;
        }
        result = LookupComponent(parent, name, length, 0);
    } else if (result == 0) {
        result = ObjectForCreatedEntry(parent, name, length, &created);
    }
    // The object is idle until this handle exists, so nothing that could evict it may come in
    // between.
    return result < 0 ? result : OpenHandle(ObjectAt(result), 0);
}

// Without a directory, name must be the full path including the drive. kCreateOpenFileKind gives a
// handle number, the other kinds 0.
FatResult CreatePath(const char16_t* directory, const char16_t* name, int32_t kind) {
    if (name == nullptr) {
        return FatErrNullPointer;
    }
    ArenaMark mark = 0;
    char16_t* path =
        static_cast<char16_t*>(ArenaAlloc((FatMaxPathLength + 1) * sizeof(char16_t), 4, &mark));
    if (path == nullptr) {
        return FatErrNoEntry;
    }
    size_t length = 0;
    FatResult result = 0;
    if (directory != nullptr) {
        const size_t directoryLength = WideLength(directory);
        // Checked before the copy, because the buffer holds FatMaxPathLength units and the closing
        // 0.
        if (directoryLength > FatMaxPathLength) {
            result = RecordError(FatErrTooLong);
        } else {
            WideCopy(path, directory);
            length = directoryLength;
            // The directory fits in 255 units; the separator and the name must fit too.
            if (length < FatMaxPathLength) {
                path[length] = u'\\';
            }
            // Counted even when the separator was not stored: a directory of 255 units gives 256,
            // and the next check then refuses even an empty name. A directory of 250 units leaves
            // 4 for the name.
            ++length;
        }
    }
    if (result == 0) {
        const size_t nameLength = WideLength(name);
        if (length + nameLength > FatMaxPathLength) {
            result = RecordError(FatErrTooLong);
        } else {
            for (size_t i = 0; i < nameLength; ++i) {
                path[length + i] = name[i];
            }
            length += nameLength;
            path[length] = 0;
        }
    }
    // The whole path is checked before the walk, so a bad name near the end does not leave new
    // folders behind.
    if (result == 0 && IsValidPath(path, length) != FatYes) {
        result = RecordError(FatErrBadName);
    }
    if (result == 0) {
        FatObject* current = nullptr;
        size_t start = 0;
        while (true) {
            const size_t end = ComponentEnd(path, start, length);
            const char16_t* component = path + start;
            const size_t componentLength = end - start;
            if (end >= length) {
                result = kind == kCreateOpenFileKind
                             ? CreateOpenInDirectory(current, component, componentLength)
                             : CreateInDirectory(current, component, componentLength, kind);
                break;
            }
            FatResult number = LookupComponent(current, component, componentLength, 0);
            // Only a missing component below an existing parent is created; a drive that is not
            // mounted ends the walk. If the parent is a file, CreateInDirectory returns the same
            // error again.
            if (number == FatErrNoComponent && current != nullptr) {
                number =
                    CreateInDirectory(current, component, componentLength, kCreateDirectoryKind);
                if (number == 0) {
                    number = LookupComponent(current, component, componentLength, 0);
                }
            }
            // Folders made in earlier rounds stay when a later component fails.
            if (number < 0) {
                result = number;
                break;
            }
            current = ObjectAt(number);
            start = end + 1;
        }
    }
    // Errors above only set result, so each of them still gives the buffer back here.
    ArenaRelease(mark);
    return result;
}

FatResult DeletePath(const char16_t* path, size_t length) {
    const FatResult number = WalkPath(path, length);
    if (number < 0) {
        return number;
    }
    FatObject* object = ObjectAt(number);
    // Refuses folders and a path that ends at the drive's root.
    if (!IsRegularFile(object)) {
        return RecordError(FatErrNotAFile);
    }
    return DeleteFileObject(object);
}
