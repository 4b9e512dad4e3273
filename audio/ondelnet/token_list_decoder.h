// The likeliest tokens of a decoding group, for a caller that can check each
// one (a CRC): list decoding.
//
// In strong noise a lone token that the token selector gets wrong usually
// has one or two symbols wrong, each the second or third choice of its slot.
// The token's check bytes can tell the right combination among a few, so this
// lists the combinations in order of likelihood from the raw symbol scores
// (the despread frame projected on each tone: the true tone's score carries
// the signal, every other tone's only noise of about the same deviation in
// every column). The cost of a choice is its score's distance below the
// column's best, in the column's noise deviations; combinations come in
// order of total cost.
//
// Every listed token a CRC is asked about passes it by chance with
// probability 1/65536, so the list is short (max_tokens / 65536 is the
// chance that a group whose token is not listed gives a wrong one: 1 in 4096
// for 16; with select_signal_frames, 16 tokens find 98 % of lone tokens at
// -15 dB, 64 only 1 % more, at four times the wrong ones) and given
// only for groups that look like a token: the median over the columns of the
// best score, in noise deviations, must reach min_token_level. In pure noise
// that median is about 2 (the largest of 17 draws) and stays below 2.8 in
// all but a few of 10^5 groups; a lone token at -15 dB reaches 3.5 and more.
#ifndef AUDIO_ONDELNET_TOKEN_LIST_DECODER_H_
#define AUDIO_ONDELNET_TOKEN_LIST_DECODER_H_

#include <cstdint>
#include <map>
#include <vector>

namespace audio_ondelnet {

struct TokenListParams {
  int max_tokens = 16;           // tokens listed at most, the likeliest first
  int choices_per_symbol = 4;    // ranks tried per symbol, the best included
  float min_token_level = 3.0f;  // median best score, in noise deviations,
                                 // of a group that gets a list
};

// Folds |slot_scores| (slot key >= 0 -> alphabet_size raw scores, keys
// folded modulo the token period: symbols_in_token, the spacer and the
// optional parity symbol) into one column per period position, places the
// spacer in the column where it stands out most, and replaces |tokens|
// (required) with up to params.max_tokens message symbol sequences in
// sending order, likeliest first (the first takes the best symbol of every
// column); with a parity symbol, sequences whose parity does not match are
// skipped. Empty when a period position was never seen or the group's
// median level is below params.min_token_level. Fatal on inconsistent
// arguments (alphabet below 3, spacer outside it, no message symbols,
// params out of range, a slot of another size).
void ListLikelyTokens(const std::map<int32_t, std::vector<float>>& slot_scores,
                      int alphabet_size, int spacer, int symbols_in_token,
                      bool use_parity_symbol, const TokenListParams& params,
                      std::vector<std::vector<int32_t>>* tokens);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_TOKEN_LIST_DECODER_H_
