// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet / COM-PORT-OPTION decoder facing a server that sends anything at all.
// Properties: the data, the answers and the state come out the same whichever way the
// stream is cut into reads; data never grow; every answer is one IAC WILL/WONT/DO/DONT
// triple, and only the options the client takes part in are ever agreed to; data escaped
// by the encoder and fed back come out unchanged.
//
// Input: one byte of cuts, then a byte per cut (see cut_input), then the server's stream.
#include "fuzz_check.h"
#include "telnet_rfc2217.h"

#include <string>

namespace {

struct Run {
    std::string data, reply;
    bool accepted = false, refused = false;
    std::optional<ModemStatus> modem;
    LineErrors errors;
};

Run run(const std::vector<QByteArray>& chunks) {
    rfc2217::Decoder d;
    Run r;
    r.reply = d.start();
    for (const QByteArray& c : chunks) {
        std::string out(std::size_t(c.size()), '\0');
        const std::size_t n = d.feed(c.constData(), std::size_t(c.size()), out.data(), r.reply);
        KORVEL_FUZZ_CHECK(n <= std::size_t(c.size()), QStringLiteral("data grew"));
        r.data.append(out.data(), n);
    }
    r.accepted = d.com_port_accepted();
    r.refused = d.com_port_refused();
    r.modem = d.modem();
    r.errors = d.line_errors();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CutInput in;
    if (!cut_input(data, size, 0, in)) return 0;
    const Run cut = run(in.chunks);
    const Run whole = run({in.stream});
    KORVEL_FUZZ_CHECK(cut.data == whole.data, QStringLiteral("data depend on the cuts"));
    KORVEL_FUZZ_CHECK(cut.reply == whole.reply, QStringLiteral("answers depend on the cuts"));
    KORVEL_FUZZ_CHECK(cut.accepted == whole.accepted && cut.refused == whole.refused &&
                          cut.modem == whole.modem && cut.errors == whole.errors,
                      QStringLiteral("state depends on the cuts"));

    KORVEL_FUZZ_CHECK(whole.reply.size() % 3 == 0, QStringLiteral("answer not made of triples"));
    for (std::size_t i = 0; i < whole.reply.size(); i += 3) {
        const auto iac = std::uint8_t(whole.reply[i]), cmd = std::uint8_t(whole.reply[i + 1]),
                   opt = std::uint8_t(whole.reply[i + 2]);
        KORVEL_FUZZ_CHECK(iac == rfc2217::iac && cmd >= rfc2217::will && cmd <= rfc2217::dont,
                          QStringLiteral("answer %1 is not an option command").arg(i));
        if (cmd == rfc2217::will)
            KORVEL_FUZZ_CHECK(opt == rfc2217::opt_binary || opt == rfc2217::opt_sga ||
                                  opt == rfc2217::opt_com_port,
                              QStringLiteral("agreed to offer option %1").arg(opt));
        if (cmd == rfc2217::do_)
            KORVEL_FUZZ_CHECK(opt == rfc2217::opt_binary || opt == rfc2217::opt_sga,
                              QStringLiteral("agreed to accept option %1").arg(opt));
    }

    // The encoder's escaping undone by the decoder is the identity.
    const std::string plain(reinterpret_cast<const char*>(data), size);
    const std::string wire = rfc2217::escape(plain);
    rfc2217::Decoder back;
    std::string out(wire.size(), '\0'), reply;
    const std::size_t n = back.feed(wire.data(), wire.size(), out.data(), reply);
    KORVEL_FUZZ_CHECK(std::string_view(out.data(), n) == plain && reply.empty(),
                      QStringLiteral("escaped data did not come back"));
    KORVEL_FUZZ_CHECK(rfc2217::data_bytes_in(plain, wire.size()) == plain.size(),
                      QStringLiteral("data_bytes_in miscounts"));
    return 0;
}
