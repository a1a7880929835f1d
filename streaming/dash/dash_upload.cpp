// The upload side: MKCOL, PUT and DELETE requests, the queue and its thread.
#include "CurlWebClient.h"
#include "DashUploader.h"

namespace dash {

void CDashUploader::CreateDirOnServer(const char*, std::string&) {}
void CDashUploader::CreateDirOnServer(const char*) {}
void CDashUploader::PushFileToServer(const char*) {}
void CDashUploader::PushFileToServer(const char*, const char*) {}
void CDashUploader::DeleteFileFromServer(const char*) {}
void CDashUploader::DeleteDirOnServer(const char*) {}
DWORD WINAPI CDashUploader::UploadProc(void*) { return 0; }
void CDashUploader::OnUploadFile() {}
bool CDashUploader::UploadFiles() { return true; }
CDashUploader::RequestTexts CDashUploader::CopyRequestTexts() { return {}; }
std::string CDashUploader::FileUrl(const char*) { return {}; }
int CDashUploader::RunRequest(int, const char*, const char*) { return 1; }
void CDashUploader::QueueJob(UploadJob* job) { delete job; }
void CDashUploader::RunJobs(std::vector<UploadJob*>&) {}

}  // namespace dash
