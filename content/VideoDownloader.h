// VideoDownloader: a confirmation dialog for a content download. It shows a size in
// megabytes and calls the caller's reactions to its two buttons; it never closes itself.
#pragma once

#include <functional>
#include <string>

#include "content/SingletonComponent.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"

namespace qel {

class VideoDownloader : public SingletonComponent<VideoDownloader> {
 public:
  engine::Ref<engine::UiRect> me;  // taken at start: the dialog's own rectangle
  std::function<void()> successCallback;
  std::function<void()> cancelCallback;
  // Set in the layout. The buttons' taps are bound there to OnTapDownloadButton and
  // OnTapCancelButton.
  engine::Ref<engine::UiText> sizeText;
  engine::Ref<engine::UiButton> downloadButton;
  engine::Ref<engine::UiButton> cancelButton;

  void Start() override;

  // Grows the dialog in (0.4 s, out-back), keeps both reactions and shows `size` as
  // "12.3 MB".
  void OpenDialog(float size, std::function<void()> successCallback,
                  std::function<void()> cancelCallback);
  // Shrinks it away (0.4 s, in-back); the reactions stay.
  void CloseDialog();
  void OnTapDownloadButton();
  void OnTapCancelButton();
};

// `value` with exactly one decimal ("F01"): read to a float's seven significant digits, then
// rounded to one place with halves away from zero.
std::string format_one_decimal(float value);

}  // namespace qel
