// Cuts and stores the pictures of rendered pages on a few worker threads while the caller
// renders the next page (PDFium renders one page at a time behind its lock; nothing else needs
// to wait for it). Memory stays bounded: the workers own a fixed number of page bitmaps, and
// acquire() blocks while every one of them is rendered into or still being cut.
//
// Owned by one rebuild run; acquire() and submit() are called from the run's thread only. The
// destructor drops work not yet started and waits for the pages being cut.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "image_rebuild/crop.hpp"
#include "image_rebuild/png_encoder.hpp"
#include "pdf/page_renderer.hpp"

namespace tessarine::image_rebuild {

// Memory a worker reuses from picture to picture: fresh large buffers for every picture would
// be mapped, faulted in and unmapped again each time, which costs more than the work itself
// once several threads do it.
struct PictureBuffers {
  crop::RgbaImage picture;
  png_encoder::EncodeBuffers encode;
};

class PictureWorkers {
 public:
  PictureWorkers(std::size_t workers, std::size_t bitmaps);
  ~PictureWorkers();
  PictureWorkers(const PictureWorkers&) = delete;
  PictureWorkers& operator=(const PictureWorkers&) = delete;

  // A free bitmap to render into (its buffer keeps the capacity of earlier pages). It goes back
  // to the pool through submit() or give_back().
  pdf::RenderedBitmap& acquire();
  // Returns a bitmap whose page is not submitted (its render or checks failed).
  void give_back(pdf::RenderedBitmap& bitmap);

  // Runs `work` on `bitmap` on a worker, with that worker's buffers; the bitmap is free again
  // once the work returns.
  template <typename Result>
  std::future<Result> submit(
      pdf::RenderedBitmap& bitmap,
      std::function<Result(const pdf::RenderedBitmap&, PictureBuffers&)> work) {
    auto task = std::make_shared<std::packaged_task<Result(PictureBuffers&)>>(
        [&bitmap, work = std::move(work)](PictureBuffers& buffers) {
          return work(bitmap, buffers);
        });
    std::future<Result> result = task->get_future();
    enqueue(bitmap, [task](PictureBuffers& buffers) { (*task)(buffers); });
    return result;
  }

  // Worker threads for this machine: one core stays with the renderer. Two workers cut and
  // store a page's pictures faster than PDFium renders the next page; more only compete with
  // the renderer for the cores and memory bandwidth it needs.
  static std::size_t default_worker_count();

 private:
  struct Job {
    pdf::RenderedBitmap* bitmap = nullptr;
    std::function<void(PictureBuffers&)> run;
  };

  void enqueue(pdf::RenderedBitmap& bitmap, std::function<void(PictureBuffers&)> run);
  void worker_loop(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any work_ready_;
  std::condition_variable bitmap_free_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<pdf::RenderedBitmap>> bitmaps_;
  std::vector<pdf::RenderedBitmap*> free_;
  // Last: stopped and joined before the members above go, also when the constructor fails
  // part of the way through starting them.
  std::vector<std::jthread> threads_;
};

}  // namespace tessarine::image_rebuild
