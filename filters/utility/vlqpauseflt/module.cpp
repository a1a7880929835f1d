// The pause filter module: the filter and its page; it loads the scaling library as it
// loads and passes the library's two factories on.
#include "pause_filter.h"
#include "pause_page.h"
#include "vlqpauseflt.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudAnyType = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};

// The four flags of each entry are rendered, output, zero and many instances, so only the second
// pin is marked as an output. The null major type and subtype register both pins for any media.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudAnyType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudAnyType},
};

// With MERIT_DO_NOT_USE the graph builder does not pick this filter by itself. The pin count 2 has
// to match the entries of sudPins.
const AMOVIESETUP_FILTER sudPause = {&CLSID_VelkPauseFilter, VLQ_PAUSE_FILTER_NAME, MERIT_DO_NOT_USE, 2, sudPins,
                                     nullptr};

HMODULE g_scaling = nullptr;

template <typename Fn>
Fn Lookup(const char* name) {
  // Null stands both for a library that did not load and for an export it lacks, so each factory
  // below needs only one test.
  return g_scaling ? reinterpret_cast<Fn>(GetProcAddress(g_scaling, name)) : nullptr;
}

}  // namespace

// The base classes find this table by the names g_Templates and g_cTemplates.
CFactoryTemplate g_Templates[] = {
    {VLQ_PAUSE_FILTER_NAME, &CLSID_VelkPauseFilter, vlqpauseflt::CVelkPauseFilter::CreateInstance, nullptr, &sudPause},
    {u"Velkora Pause Filter Property Page", &CLSID_VelkPauseFilterPropPage,
     vlqpauseflt::CVelkPauseFilterPropPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HMODULE vlqpauseflt::ScalingLibrary() { return g_scaling; }


EXTERN_C BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  if (fdwReason == DLL_PROCESS_ATTACH) {
    // A missing library leaves the filter without scaling.
    g_scaling = LoadLibraryW(VLQ_VSCAL_LIBRARY_NAME);
  } else if (fdwReason == DLL_PROCESS_DETACH && g_scaling) {
    FreeLibrary(g_scaling);
    g_scaling = nullptr;
  }
  // A failed load is not reported: the result comes from the base classes alone.
  return DllEntryPoint(hinstDLL, fdwReason, lpvReserved);
}

extern "C" VELK_EXPORT IVelkVideoScalingProcessor* VelkCreateVideoScalingProcessor(void) {
  auto create = Lookup<IVelkVideoScalingProcessor* (*)()>("VelkCreateVideoScalingProcessor");
  return create ? create() : nullptr;
}

extern "C" VELK_EXPORT int32_t VelkDeleteVideoScalingProcessor(IVelkVideoScalingProcessor* processor) {
  auto del = Lookup<int32_t (*)(IVelkVideoScalingProcessor*)>("VelkDeleteVideoScalingProcessor");
  // Without the library the processor is left untouched and 0 is returned.
  return del ? del(processor) : 0;
}
