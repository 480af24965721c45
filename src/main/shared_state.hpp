// The process-wide shared state that start-up registers once, by type, before any window
// exists (the ConcurrencyController, the DatabaseManager, the UserSettingsState), and that
// command wiring hands to the handlers that ask for it. Filled on the main thread during
// start-up, read-only afterwards.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tessarine::app {

class SharedState {
 public:
  // Registers `value` under its type. A second registration of the same type is refused.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    const bool added = values_.try_emplace(typeid(T), std::move(value)).second;
    if (added)
      order_.emplace_back(typeid(T));
    return added;
  }

  // The registered value of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    const auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Types in the order they were registered.
  const std::vector<std::type_index>& registration_order() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
  std::vector<std::type_index> order_;
};

}  // namespace tessarine::app
