// The FLV writer's own files: naming, opening, the byte limit and its
// splits, restarts and the run state.
#include <cstdio>

#include "flv_multiplexer.h"

namespace vlqflvmx {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string Number(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%d", n);
  return std::u16string(b, b + std::char_traits<char>::length(b));
}

bool FileExists(const std::u16string& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every folder on the path, from the fourth character on.
void CreateFolders(const std::u16string& name) {
  for (size_t i = 3; i < name.size(); ++i) {
    if (IsSeparator(name[i])) CreateDirectoryW(name.substr(0, i).c_str(), nullptr);
  }
}

}  // namespace

std::u16string SplitFileName(const std::u16string& name, int n, int k) {
  // The extension starts at the last dot of the file's own name.
  size_t dot = name.rfind(u'.');
  size_t sep = name.find_last_of(u"\\/");
  if (dot != std::u16string::npos && sep != std::u16string::npos && dot < sep) dot = std::u16string::npos;
  const std::u16string stem = dot == std::u16string::npos ? name : name.substr(0, dot);
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
  if (k == 0) return stem + u"_" + Number(n) + ext;
  return stem + u"(" + Number(k) + u")_" + Number(n) + ext;
}

void CMultiplexer::OpenNextFile() {
  CloseFile();
  std::u16string name;
  const int n = m_fileCounter;
  if (n == 0) {
    name = m_s.file_name;
    CreateFolders(name);
  } else {
    name = SplitFileName(m_s.file_name, n, m_collisions);
    // Bounded, so that a folder full of old files cannot hang the stream.
    for (int tries = 0; FileExists(name) && tries < 100000; ++tries) {
      ++m_collisions;
      name = SplitFileName(m_s.file_name, n, m_collisions);
    }
  }
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || !h) return;
  m_file = h;
  if (n >= 1 && m_s.callback) m_s.callback(name.c_str(), m_s.callback_context);
  ++m_fileCounter;
  m_bytesWritten = 0;
  m_frameInFile = false;
}

void CMultiplexer::CloseFile() {
  if (m_file) CloseHandle(m_file);
  m_file = nullptr;
}

void CMultiplexer::WriteFileBytes(const uint8_t* data, size_t length) {
  if (!m_file) return;
  DWORD done = 0;
  if (WriteFile(m_file, data, DWORD(length), &done, nullptr)) m_bytesWritten += done;
}

bool CMultiplexer::CheckByteLimit(size_t tag_size, bool* split) {
  *split = false;
  if (m_limitReached) return false;
  // A frame that alone passes the limit still goes into a file of its own.
  if (m_bytesWritten + tag_size <= uint64_t(m_s.byte_limit) || !m_frameInFile) return true;
  CloseFile();
  if (!(m_s.options & VLQ_FLVMUX_OPTION_AUTO_SPLIT)) {
    m_limitReached = true;
    return false;
  }
  SplitToNextFile();
  *split = true;
  return true;
}

// The frame that met the limit opens the next file: the accounting bases
// are reset and the header units begin the new file, with the start offset
// taken again from the heads of the lists.
void CMultiplexer::SplitToNextFile() {
  m_video.ResetAccountingBase();
  m_audio.ResetAccountingBase();
  OpenNextFile();
  m_startOffset = 0;
  WriteHeaderUnits();
  ComputeStartOffset();
}

void CMultiplexer::Restart() {
  m_started = false;
  m_pausePending = false;
  m_bytesWritten = 0;
  m_startOffset = 0;
  m_limitReached = false;
  m_frameInFile = false;
  m_mode = kModeNone;
}

void CMultiplexer::SetRunState(int r) {
  CAutoLock lock(&m_lock);
  m_requested = r;
  if (r == 4) {
    FlushAll();
    m_video.Clear();
    m_audio.Clear();
    Restart();
    m_current = 4;
  }
  if (r != 2) m_pausePending = false;
}

bool CMultiplexer::RunStateCheck() {
  const int r = m_requested, c = m_current;
  const bool audio_only = m_started ? m_mode == kModeAudio : m_s.streams == 1;
  if (r == c) {
    if (c == 1) return true;
    m_video.Clear();
    m_audio.Clear();
    return false;
  }
  if (r == 2 && c == 1) {
    if (audio_only) {
      m_current = 2;
      m_video.Clear();
      m_audio.Clear();
      return false;
    }
    m_pausePending = true;
    return true;
  }
  if (r == 1 && c == 2) {
    if (audio_only) {
      m_current = 1;
      m_video.Clear();
      m_audio.Clear();
      return true;
    }
    Restart();
    m_current = 1;
    return true;
  }
  if (c == 4 && (r == 1 || r == 2)) {
    m_current = r;
    return r == 1;
  }
  return false;
}

}  // namespace vlqflvmx
