// The bubble stage's geometry and flight, without React.
export * from "./space";
export { pack, packRuns, type Circle, type Packing } from "./pack";
export { groupId, layout, type GroupBubble, type Layout, type LayoutOptions, type Pile, type Placement, type SizedItem } from "./layout";
export { binState, flightPlan, pose, smoothstep, type BinState, type Flight, type FlightPlan, type Flyer, type Phase, type Pose } from "./flight";
export { binPoint, DOCK_BUTTON } from "./bin";
export { flightOrder, type FlightOrderOptions } from "./order";
export { bobDelay, fnv1a } from "./hash";
