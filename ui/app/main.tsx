import { render } from 'preact';
import { App } from './App';
import '../assets/style.css';

const root = document.getElementById('root');
if (root) render(<App />, root);
