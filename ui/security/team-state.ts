// What the team screen keeps for the session: the invitation list held in memory, the invitation
// on display, the Wi-Fi name typed for messages and the screen's last message.
import { DEFAULT_WIFI_NAME, rebaseInvitation, type Invitation, type TeamResult } from './team';

export interface TeamState {
  invitations: Invitation[];
  displayed?: Invitation;
  wifiName: string;
  message: string;
}

export const INITIAL_TEAM_STATE: TeamState = {
  invitations: [],
  wifiName: DEFAULT_WIFI_NAME,
  message: '',
};

export type TeamAction =
  /** The list read at start-up or reported back by the LAN server. */
  | { type: 'invitations'; invitations: Invitation[] }
  /** The outcome of a team operation: its message, and the list and display it leaves. */
  | { type: 'result'; result: TeamResult }
  | { type: 'message'; message: string }
  | { type: 'wifi'; name: string }
  /** Sharing started on a new address: the displayed link follows it (in memory only). */
  | { type: 'base'; base: string };

export function teamReducer(state: TeamState, action: TeamAction): TeamState {
  switch (action.type) {
    case 'invitations':
      return { ...state, invitations: action.invitations };
    case 'result':
      return {
        ...state,
        message: action.result.message,
        invitations: action.result.invitations ?? state.invitations,
        displayed: action.result.displayed ?? state.displayed,
      };
    case 'message':
      return { ...state, message: action.message };
    case 'wifi':
      return { ...state, wifiName: action.name };
    case 'base':
      return state.displayed && action.base
        ? { ...state, displayed: rebaseInvitation(state.displayed, action.base) }
        : state;
  }
}
