#pragma once
// Offering the installation's shipped convolution responses (assets/convolution) and SOFA files
// (assets/sofa) once in the user's folders. A receipt in each destination folder remembers every
// file already handled, so a shipped file the user deleted or replaced is never copied again and
// a file of the same name is never overwritten.
//
// Runs on the UI thread during start-up; takes no lock (the publication never replaces a file).
#include <filesystem>
#include <string>

namespace zemb::storage {

// The System EQ section's "Convolution responses" folder; also where imported responses go.
std::filesystem::path convolutionResponsesFolder();

// Copies the two SOFA sets with their notice and licence into the SOFA measurements section.
// False with the reason; never throws.
bool seedBundledSofaFiles(const std::filesystem::path& installationFolder, std::string& error);

// Copies each shipped sound file of a known extension into the Convolution responses folder.
// An installation without assets/convolution has nothing to offer. False with the reason.
bool seedBundledConvolutionResponses(const std::filesystem::path& installationFolder, std::string& error);

}  // namespace zemb::storage
