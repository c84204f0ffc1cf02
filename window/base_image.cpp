// Placeholder bodies until the logo lands.
#include "window/base_image.h"

CPalette::~CPalette() {}
bool CPalette::CreatePalette(const void*) { return false; }
CBaseImage::~CBaseImage() {}
int CBaseImage::LoadFile(const char*) { return 0; }
int CBaseImage::MakePalette() { return 0; }
int CBaseImage::Paint(IDrawingContext&) { return 0; }
DibView CBaseImage::View() const { return {}; }
