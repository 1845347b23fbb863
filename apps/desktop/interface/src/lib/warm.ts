// What the first report's processing pays once, paid while the page waits for the program: the
// language's number, plural and date formats and the message table's patterns. Run once the
// page has drawn its first frame and asked for what it needs.
import { formatNumber } from "./format/number";
import { formatSize } from "./format/size";
import { relativeTime } from "./format/time";
import { prepareMessageRows } from "./messages";

const DAY = 86_400_000;

export function warmUp(now: number = Date.now()): void {
  formatNumber(1234);
  formatSize(1_500_000_000);
  for (const ago of [30 * 60_000, 3 * DAY, 40 * DAY]) relativeTime(now - ago, now);
  prepareMessageRows();
}
