/*
 * Holds a whole tree as one sorted map from normalized absolute path to node, so a folder's
 * contents are simply the keys that start with its own. Public calls take the mutex, turn the path
 * into a key, and in most lookups follow links before they search the map; the helpers ending in
 * _locked, and injected(), expect the mutex to be held already. Queries that can be made to fail
 * ask for an injected failure before they look at the tree. Opening a file stores a snapshot under
 * an id, which later reads use until the id is closed.
 */
#include "testing/fake_file_system.h"

#include <algorithm>

namespace qc::testing {

namespace {

// Compares whole path parts, not just characters: "/a/b" is within "/a", but "/ab" is not, because
// the character after the root must be a slash. "/" is handled apart since it already ends in one.
bool within(const std::string& k, const std::string& root) {
  if (root == "/") return !k.empty() && k[0] == '/';
  return k == root || (k.size() > root.size() && k.compare(0, root.size(), root) == 0 && k[root.size()] == '/');
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives an empty string, which is what ends the
// recursion in make_dir_locked.
std::string parent_key(const std::string& k) {
  auto slash = k.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return k.size() > 1 ? "/" : std::string();
  return k.substr(0, slash);
}

FsError errno_error(int err) { return FsError::from_errno(err); }

}  // namespace

FakeFileSystem::FakeFileSystem(Clock* clock) : clock_(clock) { nodes_["/"] = Node{FileType::Directory, {}, {}, 0, {}}; }

// Works on the text alone, so "/a/b/../c/" becomes "/a/c" even if "/a/b" is a link: dot-dot parts
// are gone before any link is followed.
std::string FakeFileSystem::key(const fs::path& path) {
  std::string k = path.lexically_normal().generic_string();
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

// Without a clock the counter is raised before use. Folders made on the way take a stamp too:
// writing "/a/b" into a new tree gives "/a" 1,700,000,001 and the file 1,700,000,002.
ModTime FakeFileSystem::next_time() {
  if (clock_) {
    auto ns = std::chrono::duration_cast<Nanos>(clock_->wall_now().time_since_epoch()).count();
    return mod_time_from_unix(ns / 1'000'000'000, ns % 1'000'000'000);
  }
  return ModTime{++counter_seconds_, 0};
}

// Follows links in every prefix of the key; nullopt when a link chain is too long.
std::optional<std::string> FakeFileSystem::resolve(const std::string& k, int depth) const {
  // Depth grows with each link nested in another's target, so a link to itself ends here instead
  // of recursing for ever; most callers turn the nullopt into ELOOP.
  if (depth > 40) return std::nullopt;
  if (k.empty() || k[0] != '/') return k;
  std::string done = "/";
  std::size_t pos = 1;
  while (pos <= k.size()) {
    auto next = k.find('/', pos);
    if (next == std::string::npos) next = k.size();
    std::string part = k.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty()) continue;
    // With "/a/l" linking to "../b", the path "/a/l/f" walks "/a", then "/a/l", which is replaced
    // by "/b", and ends as "/b/f". Parts with no node are kept as they are, so a path that does
    // not exist yet still gets a key.
    std::string candidate = done == "/" ? "/" + part : done + "/" + part;
    auto it = nodes_.find(candidate);
    if (it != nodes_.end() && !it->second.link_target.empty()) {
      fs::path target = it->second.link_target;
      // A relative target starts from the folder that holds the link, which is what done names at
      // this point.
      if (target.is_relative()) target = fs::path(done) / target;
      auto resolved = resolve(key(target), depth + 1);
      if (!resolved) return std::nullopt;
      candidate = *resolved;
    }
    done = candidate;
  }
  return done;
}

void FakeFileSystem::make_dir_locked(const std::string& k) {
  if (k.empty()) return;
  auto it = nodes_.find(k);
  if (it != nodes_.end()) return;
  // Parents come first, and the walk up stops at the first entry that exists.
  make_dir_locked(parent_key(k));
  nodes_[k] = Node{FileType::Directory, {}, next_time(), 0, {}, next_inode_++};
}

void FakeFileSystem::write_file(const fs::path& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  // The reference stays valid while the node is filled in, since std::map does not move its
  // elements. Overwriting keeps the inode and attributes; only removing the file and writing it
  // again gives a new inode.
  Node& n = regular_file_locked(path);
  n.bytes = std::move(bytes);
  n.modified = next_time();
}

void FakeFileSystem::write_file(const fs::path& path, std::string bytes, ModTime modified) {
  std::lock_guard lock(mutex_);
  Node& n = regular_file_locked(path);
  n.bytes = std::move(bytes);
  n.modified = modified;
}

void FakeFileSystem::append_file(const fs::path& path, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  Node& n = regular_file_locked(path);
  n.bytes.append(bytes);
  n.modified = next_time();
}

// The file at the path (through links), made a regular file with its folders when it is not one.
FakeFileSystem::Node& FakeFileSystem::regular_file_locked(const fs::path& path) {
  // Resolving first makes a write through a link land on the link's target, creating it if it is
  // missing.
  auto k = resolve(key(path)).value_or(key(path));
  make_dir_locked(parent_key(k));
  Node& n = nodes_[k];
  n.type = FileType::Regular;
  // Zero marks a node that the map has just created, as numbers are handed out from 1.
  if (n.inode == 0) n.inode = next_inode_++;
  return n;
}

void FakeFileSystem::make_dir(const fs::path& path) {
  std::lock_guard lock(mutex_);
  make_dir_locked(key(path));
}

void FakeFileSystem::remove(const fs::path& path) {
  std::lock_guard lock(mutex_);
  const std::string k = key(path);
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    // The key is not resolved, so removing a link leaves its target alone. The root is kept,
    // because every absolute lookup starts there.
    if (k != "/" && within(it->first, k)) {
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeFileSystem::rename(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(mutex_);
  const std::string a = key(from), b = key(to);
  // A missing source leaves the target untouched.
  if (a == b || !nodes_.count(a)) return;
  // Moved nodes wait here until the loop ends. Put straight into the map, "/a/x" renamed to "/b/x"
  // would be met again later in the same loop and erased as part of the old target.
  std::map<std::string, Node> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (within(it->first, a)) {
      // Swaps only the leading part: moving "/a" to "/c/d" turns "/a/x" into "/c/d/x".
      moved[b + it->first.substr(a.size())] = std::move(it->second);
      it = nodes_.erase(it);
    } else if (within(it->first, b)) {
      it = nodes_.erase(it);  // the target is replaced
    } else {
      ++it;
    }
  }
  make_dir_locked(parent_key(b));
  for (auto& [k, n] : moved) nodes_[k] = std::move(n);
}

void FakeFileSystem::set_attributes(const fs::path& path, std::uint32_t attributes) {
  std::lock_guard lock(mutex_);
  // Follows links, and does nothing when the path has no node. The modification time stays as it
  // was.
  auto it = nodes_.find(resolve(key(path)).value_or(key(path)));
  if (it != nodes_.end()) it->second.attributes = attributes;
}

void FakeFileSystem::set_modified(const fs::path& path, ModTime modified) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(resolve(key(path)).value_or(key(path)));
  if (it != nodes_.end()) it->second.modified = modified;
}

void FakeFileSystem::make_link(const fs::path& link, const fs::path& target) {
  std::lock_guard lock(mutex_);
  const std::string k = key(link);
  make_dir_locked(parent_key(k));
  // The target is stored as given and looked up only on use, so it may be relative or not exist
  // yet. A non-empty target, not the type, is what makes a node a link.
  nodes_[k] = Node{FileType::Other, {}, next_time(), 0, target, next_inode_++};
}

void FakeFileSystem::set_filesystem_type(const fs::path& mount, std::uint64_t type) {
  std::lock_guard lock(mutex_);
  // The mount is not resolved here but is compared with resolved paths later, so name it by its
  // real path rather than through a link.
  fs_types_[key(mount)] = type;
}

void FakeFileSystem::fail(const fs::path& path, FsOp op, FsError error, int times) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier failure for the same path and operation. Matching uses the path as asked
  // for, so a failure set on a file is not met when it is read through a link.
  failures_[{key(path), op}] = Failure{std::move(error), times};
}

void FakeFileSystem::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::optional<FsError> FakeFileSystem::injected(FsOp op, const fs::path& path) const {
  const auto k = key(path);
  // Counted before the failure check, so failed calls show up in calls() too.
  ++calls_[{k, op}];
  auto it = failures_.find({k, op});
  if (it == failures_.end() || it->second.remaining == 0) return std::nullopt;
  FsError e = it->second.error;
  // With times at 2, the first call leaves 1, the second reaches 0 and drops the entry, and the
  // third goes through. A negative count is never lowered, so it lasts until cleared.
  if (it->second.remaining > 0 && --it->second.remaining == 0) failures_.erase(it);
  return e;
}

int FakeFileSystem::calls(FsOp op, const fs::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find({key(path), op});
  return it == calls_.end() ? 0 : it->second;
}

bool FakeFileSystem::exists(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  auto k = resolve(key(path));
  return k && nodes_.count(*k);
}

std::optional<std::string> FakeFileSystem::contents(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  auto k = resolve(key(path));
  if (!k) return std::nullopt;
  auto it = nodes_.find(*k);
  if (it == nodes_.end() || it->second.type != FileType::Regular) return std::nullopt;
  return it->second.bytes;
}

FsResult<FileStat> FakeFileSystem::stat(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  if (auto e = injected(FsOp::Stat, path)) return *e;
  auto k = resolve(key(path));
  if (!k) return errno_error(ELOOP);
  auto it = nodes_.find(*k);
  if (it == nodes_.end() || !it->second.link_target.empty()) return FsError::not_found();
  return stat_of(it->second);
}

FileStat FakeFileSystem::stat_of(const Node& n) const {
  FileStat st;
  st.type = n.link_target.empty() ? n.type : FileType::Link;
  st.size = n.type == FileType::Regular ? n.bytes.size() : 0;
  st.modified = n.modified;
  // No separate change time is kept, so a change of attributes alone does not show here.
  st.changed = n.modified;
  st.attributes = n.attributes;
  st.device = 1;
  st.inode = n.inode;
  return st;
}

FsResult<OpenFile> FakeFileSystem::open_locked(const std::string& resolved_key) const {
  auto it = nodes_.find(resolved_key);
  if (it == nodes_.end()) return FsError::not_found();
  const int id = next_open_++;
  // Key, stat and bytes are copied, so a later write, rename or removal does not alter what this
  // id returns.
  open_[id] = Opened{resolved_key, stat_of(it->second), it->second.bytes, 0};
  return OpenFile(*this, id);
}

FsResult<OpenFile> FakeFileSystem::open_folder(const fs::path& folder) const {
  // Opening a folder takes no injected failure and is not counted.
  std::lock_guard lock(mutex_);
  auto k = resolve(key(folder));
  if (!k) return errno_error(ELOOP);
  auto it = nodes_.find(*k);
  if (it == nodes_.end()) return FsError::not_found();
  if (it->second.type != FileType::Directory) return errno_error(ENOTDIR);
  return open_locked(*k);
}

FsResult<FileStat> FakeFileSystem::stat_below(const OpenFile& folder, const fs::path& relative) const {
  std::lock_guard lock(mutex_);
  auto at = open_.find(folder.id());
  if (at == open_.end()) return errno_error(EBADF);
  // An open folder is remembered by its key, so after a rename it still looks below the old path.
  // Failures match the joined path: "b/c" below "/a" is "/a/b/c".
  const fs::path full = fs::path(at->second.key) / relative;
  if (auto e = injected(FsOp::Stat, full)) return *e;
  // Links on the way are followed, a link as the last part is not.
  auto parent = resolve(key(full.parent_path()));
  if (!parent) return errno_error(ELOOP);
  auto it = nodes_.find(key(fs::path(*parent) / full.filename()));
  if (it == nodes_.end()) return FsError::not_found();
  return stat_of(it->second);
}

FsResult<OpenFile> FakeFileSystem::open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const {
  std::lock_guard lock(mutex_);
  auto at = open_.find(folder.id());
  if (at == open_.end()) return errno_error(EBADF);
  const std::string k = key(fs::path(at->second.key) / name);
  if (as == OpenAs::File) {
    if (auto e = injected(FsOp::Read, k)) return *e;
  }
  auto it = nodes_.find(k);
  if (it == nodes_.end()) return FsError::not_found();
  // A link at this name is refused rather than followed, with the codes Linux gives for
  // O_NOFOLLOW.
  if (!it->second.link_target.empty()) return errno_error(as == OpenAs::File ? ELOOP : ENOTDIR);
  if (as == OpenAs::Folder && it->second.type != FileType::Directory) return errno_error(ENOTDIR);
  return open_locked(k);
}

FsResult<OpenFile> FakeFileSystem::open_file(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  if (auto e = injected(FsOp::Read, path)) return *e;
  auto k = resolve(key(path));
  if (!k) return errno_error(ELOOP);
  return open_locked(*k);
}

FsResult<FileStat> FakeFileSystem::stat_open(const OpenFile& file) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(file.id());
  if (it == open_.end()) return errno_error(EBADF);
  return it->second.stat;
}

FsResult<std::size_t> FakeFileSystem::read_open(const OpenFile& file, char* into, std::size_t room) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(file.id());
  if (it == open_.end()) return errno_error(EBADF);
  Opened& o = it->second;
  // open_file accepts a folder, as POSIX does for reading; the error comes only with the first
  // read.
  if (o.stat.type == FileType::Directory) return errno_error(EISDIR);
  // The offset never passes the size, so the subtraction cannot wrap. Ten bytes read with room for
  // 4 come as 4, 4, 2 and then 0, which marks the end.
  const std::size_t n = std::min(room, o.bytes.size() - o.offset);
  o.bytes.copy(into, n, o.offset);
  o.offset += n;
  return n;
}

void FakeFileSystem::close(int id) const noexcept {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

FsResult<std::string> FakeFileSystem::read(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  if (auto e = injected(FsOp::Read, path)) return *e;
  auto k = resolve(key(path));
  if (!k) return errno_error(ELOOP);
  auto it = nodes_.find(*k);
  if (it == nodes_.end() || !it->second.link_target.empty()) return FsError::not_found();
  if (it->second.type == FileType::Directory) return errno_error(EISDIR);
  return it->second.bytes;
}

FsResult<std::vector<fs::path>> FakeFileSystem::list(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  if (auto e = injected(FsOp::List, folder)) return *e;
  auto k = resolve(key(folder));
  if (!k) return errno_error(ELOOP);
  auto it = nodes_.find(*k);
  if (it == nodes_.end() || !it->second.link_target.empty()) return FsError::not_found();
  if (it->second.type != FileType::Directory) return errno_error(ENOTDIR);
  std::vector<fs::path> out;
  const std::string prefix = *k == "/" ? "/" : *k + "/";
  for (auto c = nodes_.upper_bound(*k); c != nodes_.end(); ++c) {
    if (c->first.compare(0, prefix.size(), prefix) != 0) {
      // Siblings such as "/a.txt" sort between "/a" and "/a/", since a dot comes before a slash.
      // They are skipped, and the loop stops only once the keys are past the prefix.
      if (c->first > prefix) break;
      continue;
    }
    std::string rest = c->first.substr(prefix.size());
    // Keeps direct children only: below "/a", "x" is listed and "x/y" is not.
    if (rest.empty() || rest.find('/') != std::string::npos) continue;
    // Built on the folder as the caller wrote it, so listing through a link gives paths through
    // that link.
    out.push_back(folder / rest);
  }
  return out;
}

FsResult<fs::path> FakeFileSystem::canonical(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  if (auto e = injected(FsOp::Canonical, path)) return *e;
  auto k = resolve(key(path));
  if (!k) return errno_error(ELOOP);
  if (!nodes_.count(*k)) return FsError::not_found();
  return fs::path(*k);
}

FsResult<std::uint64_t> FakeFileSystem::filesystem_type(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  if (auto e = injected(FsOp::FilesystemType, path)) return *e;
  auto k = resolve(key(path));
  if (!k) return errno_error(ELOOP);
  if (!nodes_.count(*k)) return FsError::not_found();
  std::size_t best = 0;
  std::uint64_t type = kExt4;
  for (const auto& [mount, t] : fs_types_) {
    // With mounts at "/" and "/mnt", "/mnt/x" matches both and the longer one wins whatever the
    // order.
    if (within(*k, mount) && mount.size() >= best) {
      best = mount.size();
      type = t;
    }
  }
  return type;
}

}  // namespace qc::testing
