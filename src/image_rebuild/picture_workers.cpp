/*
 * Runs a fixed pool of page bitmaps through a fixed set of threads. A bitmap leaves the free list
 * in acquire(), travels through the job queue to a worker, and is whitened and put back after its
 * job. One mutex guards both the queue and the free list, with separate condition variables for
 * waiting workers and a waiting renderer.
 */
#include "image_rebuild/picture_workers.hpp"

#include <algorithm>

namespace tessarine::image_rebuild {

PictureWorkers::PictureWorkers(std::size_t workers, std::size_t bitmaps) {
  bitmaps = std::max<std::size_t>(bitmaps, 1);
  for (std::size_t i = 0; i < bitmaps; ++i) {
    // Each bitmap is its own allocation, so the raw pointers in the free list and the jobs stay
    // valid while the vector grows.
    bitmaps_.push_back(std::make_unique<pdf::RenderedBitmap>());
    free_.push_back(bitmaps_.back().get());
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    threads_.emplace_back([this](const std::stop_token& stop) { worker_loop(stop); });
  }
}

PictureWorkers::~PictureWorkers() {
  {
    std::lock_guard lock(mutex_);
    jobs_.clear();  // their futures report a broken promise; nobody waits for them any more
  }
  threads_.clear();  // each thread is asked to stop, which wakes it, and joined
}

std::size_t PictureWorkers::default_worker_count() {
  const std::size_t cores = std::thread::hardware_concurrency();
  // An unknown core count (0) or 1 or 2 cores give one worker; 8 cores give 7, clamped to 2.
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 2);
}

pdf::RenderedBitmap& PictureWorkers::acquire() {
  std::unique_lock lock(mutex_);
  bitmap_free_.wait(lock, [this] { return !free_.empty(); });
  pdf::RenderedBitmap* bitmap = free_.back();
  free_.pop_back();
  return *bitmap;
}

void PictureWorkers::give_back(pdf::RenderedBitmap& bitmap) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(&bitmap);
  }
  bitmap_free_.notify_one();
}

void PictureWorkers::enqueue(pdf::RenderedBitmap& bitmap,
                             std::function<void(PictureBuffers&)> run) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{&bitmap, std::move(run)});
  }
  work_ready_.notify_one();
}

void PictureWorkers::worker_loop(const std::stop_token& stop) {
  PictureBuffers buffers;
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // False means stop was requested and the queue is empty; jobs still queued at a stop would
      // run first, which is why the destructor clears them.
      if (!work_ready_.wait(lock, stop, [this] { return !jobs_.empty(); })) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // An exception from submitted work ends up in its future, so the bitmap is still returned
    // below.
    job.run(buffers);
    pdf::whiten_for_next_render(*job.bitmap);  // off the rendering thread, which is the busiest
    give_back(*job.bitmap);
  }
}

}  // namespace tessarine::image_rebuild
