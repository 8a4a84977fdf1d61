/*
 * Scales a dialog node between zero and full size, formats the size it shows and passes button
 * taps to the callbacks kept from the latest OpenDialog call. Start sets the scale to zero, so the
 * dialog stays unseen until OpenDialog tweens it up.
 */
#include "content/VideoDownloader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/tween/tween.h"

namespace qel {

std::string format_one_decimal(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // A float carries seven significant digits: it is read to those first, and that decimal
  // text is then rounded to one place with halves away from zero, so 99.95f shows 100.0.
  double magnitude = std::fabs(static_cast<double>(value));
  int exponent = magnitude > 0 ? static_cast<int>(std::floor(std::log10(magnitude))) : 0;
  // Decimals that make seven significant digits: 99.95 has exponent 1, so 5 places give
  // "99.95000"; 1234567 has exponent 6 and gets none, so its text has no dot.
  int places = std::clamp(6 - exponent, 0, 20);
  char digits[96];
  std::snprintf(digits, sizeof digits, "%.*f", places, magnitude);
  std::string text = digits;
  std::size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  int tenth = dot == std::string::npos ? 0 : text[dot + 1] - '0';
  bool round_up = dot != std::string::npos && dot + 2 < text.size() && text[dot + 2] >= '5';
  // The carry runs left through the nines: for "99.95000" the tenth wraps from 9 to 0, whole turns
  // into "00" and a leading 1 makes it "100".
  if (round_up && ++tenth == 10) {
    tenth = 0;
    std::size_t i = whole.size();
    while (i > 0 && whole[i - 1] == '9') whole[--i] = '0';
    if (i == 0)
      whole.insert(whole.begin(), '1');
    else
      ++whole[i - 1];
  }
  std::string out = whole + "." + static_cast<char>('0' + tenth);
  // A negative value that rounds to zero, such as -0.04, shows as 0.0 without a sign.
  if (value < 0 && out != "0.0") out.insert(out.begin(), '-');
  return out;
}

void VideoDownloader::Start() {
  me = node().get<engine::UiRect>();
  node().set_local_scale({0, 0, 0});
}

void VideoDownloader::OpenDialog(float size, std::function<void()> success,
                                 std::function<void()> cancel) {
  engine::TweenService::of(world())
      .scale_to(node(), {1, 1, 1}, 0.4)
      .with_ease(engine::Ease::OutBack);
  successCallback = std::move(success);
  cancelCallback = std::move(cancel);
  if (sizeText) sizeText->text = format_one_decimal(size) + " MB";
}

void VideoDownloader::CloseDialog() {
  engine::TweenService::of(world())
      .scale_to(node(), {0, 0, 0}, 0.4)
      .with_ease(engine::Ease::InBack);
}

void VideoDownloader::OnTapDownloadButton() {
  if (successCallback) successCallback();
}

void VideoDownloader::OnTapCancelButton() {
  if (cancelCallback) cancelCallback();
}

}  // namespace qel
