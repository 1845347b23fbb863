// What the frame asks of other views, set by them when they load: opening the stop sheet for
// left-behind processes belongs to the clean-up flow. The default opens the bare sheet record.
import type { MainStore } from "../../lib/store";

export interface FrameHooks {
  openStop(main: MainStore, pids: number[]): void;
}

export const frameHooks: FrameHooks = {
  openStop(main, pids) {
    main.actions.openSheet({ kind: "stop", ids: pids });
  },
};
