// Packer plug-in: image building. Until the image builder is in place, Build fails the way a
// build fails when the user image file cannot be created, and writes nothing.
#include "packer/packerkt48.h"

std::int32_t BuildPackerImages(C_PackerKT48& packer, const char*, const char*) {
    packer.SetErrorText("Create user image file fail.");
    return 0;
}
