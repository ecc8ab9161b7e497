/*
 * Connects the bridge's update commands to the Updater. Check and cancel pass straight through,
 * while download parks its reply in a shared slot until the updater reports how it ended. That
 * filled slot is what refuses a second download and an install in the meantime. Progress travels
 * separately, as events sent to the window that asked.
 */
#include "update/UpdateCommands.h"

#include "bridge/BridgeHost.h"
#include "update/Updater.h"
#include "vault/Vault.h"

#include <boost/json.hpp>

#include <memory>

namespace velkor {

namespace bj = boost::json;

namespace {

// Compares the text itself to recognise the one error that has a catalogue entry; other errors are
// passed on as they are.
BridgeError failure(const std::string& error)
{
    if (error == Updater::kNoPending)
        return BridgeError::catalogue("atualizacao.nenhumaPendente", {}, error);
    return BridgeError::literal(error);
}

} // namespace

void registerUpdateCommands(BridgeHost& host, Updater& updater, Vault& vault, std::function<void()> relaunch)
{
    auto& d = host.dispatcher();
    // The handlers keep these pointers, and a reference to the vault, after this function returns,
    // so all three objects must outlive the registered commands.
    Updater* u = &updater;
    BridgeHost* h = &host;
    // The reply of the download in progress: one download at a time, whichever window asked.
    auto downloading = std::make_shared<Reply>();

    d.add(Command{"update_check", {}, kMainOnly, [u](const Caller&, const bj::object&, Reply reply) {
                       u->check([reply](std::optional<Release> release, const std::string& error) {
                           // The error is tested first because a failed check carries no release
                           // either, and null must mean only that there is nothing newer.
                           if (!error.empty())
                               reply(BridgeError::literal(error));
                           else if (!release)
                               reply(bj::value(nullptr));
                           else
                               reply(bj::value(bj::object{{"version", release->version}, {"notes", release->notes},
                                   {"date", release->pubDate}}));
                       });
                   }});

    d.add(Command{
        "update_download", {}, kMainOnly, [u, h, downloading](const Caller& caller, const bj::object&, Reply reply) {
            // This test must come before the move below, which would otherwise overwrite the reply
            // the first caller is still waiting for.
            if (*downloading) {
                reply(BridgeError::literal("Já há um download em andamento."));
                return;
            }
            *downloading = std::move(reply);
            // The events can fire after this handler has returned, so the label is copied instead
            // of keeping the caller reference.
            const std::string label = caller.label;
            Updater::DownloadEvents events;
            events.started = [h, label](std::uint64_t total) {
                h->emitTo(label, "update:download", bj::object{{"event", "Started"}, {"contentLength", total}});
            };
            events.progress = [h, label](std::uint64_t chunk) {
                h->emitTo(label, "update:download", bj::object{{"event", "Progress"}, {"chunkLength", chunk}});
            };
            // "Finished" only says that the bytes arrived. The verdict on the signature comes
            // later, with the command's reply.
            events.finished = [h, label] { h->emitTo(label, "update:download", bj::object{{"event", "Finished"}}); };
            u->download(std::move(events), [downloading](const std::string& error) {
                // The slot is emptied before answering, so whatever the reply sets off can already
                // start another download.
                Reply done = std::move(*downloading);
                *downloading = nullptr;
                if (done)
                    done(error.empty() ? CommandResult(bj::value(nullptr)) : CommandResult(failure(error)));
            });
        }});

    // The null here only acknowledges the request; the cancelled download answers through its own
    // reply.
    d.add(Command{"update_cancel", {}, kMainOnly, [u](const Caller&, const bj::object&, Reply reply) {
                       u->cancel();
                       reply(bj::value(nullptr));
                   }});

    d.add(Command{"update_install", {}, kMainOnly,
        [u, &vault, downloading, relaunch = std::move(relaunch)](const Caller&, const bj::object&, Reply reply) {
            // While a download runs, the package file is still being written, so install answers
            // as if nothing were pending.
            if (*downloading) {
                reply(failure(Updater::kNoPending));
                return;
            }
            const std::string error = u->install();
            if (!error.empty()) {
                reply(failure(error));
                return;
            }
            // The answer goes out before the relaunch is arranged, since a restart could otherwise
            // cut it off. A failed install has returned above and does not relaunch.
            reply(bj::value(nullptr));
            vault.afterPendingWrites(relaunch);
        }});
}

} // namespace velkor
