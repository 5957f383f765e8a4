export function App() {
  return <main class="kavori-boot">KAVORI Morvane Pro</main>;
}
