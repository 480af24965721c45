/*
 * Forwards commands to the support services and flattens their results: typed errors of the worker
 * client become display texts, and a success without content becomes JSON null. Creating the
 * client can fail by itself, so that is checked before a request is made.
 */
#include "main/support_commands.hpp"

#include "services/contact.hpp"
#include "services/worker_client.hpp"

namespace tessarine::app {

using services::worker_client::WorkerClient;

CommandResult get_latest_app_notification(const infrastructure::config::AppConfig& config) {
  auto client = WorkerClient::create(config);
  if (!client)
    return std::unexpected(client.error().display());
  auto notification = client->get_latest_app_notification();
  if (!notification)
    return std::unexpected(notification.error().display());
  // The outer result tells whether the request worked, the inner optional whether there is a
  // notice; having none is a success.
  if (!*notification)
    return nullptr;
  return services::worker_client::to_json(**notification);
}

CommandResult report_app_notification_read(const infrastructure::config::AppConfig& config,
                                           std::uint64_t version) {
  auto client = WorkerClient::create(config);
  if (!client)
    return std::unexpected(client.error().display());
  if (auto reported = client->report_app_notification_read(version); !reported)
    return std::unexpected(reported.error().display());
  return nullptr;
}

CommandResult submit_contact_message(const infrastructure::config::AppConfig& config,
                                     const std::string& message,
                                     const std::optional<std::string>& website) {
  // This error is passed on as it is, without the display() call that the worker client's errors
  // need.
  if (auto sent = services::contact::submit_contact_message(message, website, config); !sent)
    return std::unexpected(std::move(sent.error()));
  return nullptr;
}

}  // namespace tessarine::app
