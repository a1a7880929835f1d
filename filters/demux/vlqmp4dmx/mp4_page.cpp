/*
 * Declares the dialog template and title string of the demultiplexer's property page as module
 * resources, and supplies the page object that the base class builds from them by ID.
 */
#include "mp4_page.h"

#include "velk_resources.h"

namespace vlqmp4dmx {

namespace {

// Both IDs here must stay equal to the two the constructor hands to CBasePropertyPage, or the page
// no longer refers to this dialog and title.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_MP4DMX_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 225, 154},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Sans Serif",
                 {
                     {u"Static", u"Velkora MP4 Demultiplexer Filter", IDC_MP4DMX_LABEL, 47, 50, 119, 14, SS_LEFT},
                 }}},
    .strings = {{IDS_MP4DMX_PAGE_TITLE, LANG_NEUTRAL, u"MP4 Demultiplexer Filter"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CMuxProperty::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMuxProperty>(pUnk, phr);
}

CMuxProperty::CMuxProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora MP4 Demux Properties", pUnk, IDD_MP4DMX_PAGE, IDS_MP4DMX_PAGE_TITLE) {}

}  // namespace vlqmp4dmx
